// @vitest-environment jsdom
// The invoice screen inside the whole page, over a fake local API: the save
// goes out as one batch in order, a failed save is retried with the same
// uuids, a second save while one runs is refused, Enter in the party field
// never saves, and signing out clears the form.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { SharedDesktopApp } from '../../app/SharedDesktopApp';
import { fakeLocalApi, type FakeAnswer as Answer, type FakeRoute as Route } from '../../testing/fakeApi';

// The workspace is loaded on first use; loading it once here keeps the
// module's first transform out of the time a test waits for the workspace.
beforeAll(async () => {
  await import('../../app/WorkspaceView');
});

const localData = {
  recent_parties: [
    { entity_type: 'parties', uuid: 'party-1', title: 'علی رضایی', subtitle: '', details: { mobile: '09120000001' }, updated_at: '' },
  ],
  recent_items: [
    { entity_type: 'items', uuid: 'item-1', title: 'کابل شارژ', subtitle: '', details: { price: '90000', code: 'CB-1' }, updated_at: '' },
  ],
  recent_documents: [],
  document_lines: [],
};

function fakeRuntime(extra: Record<string, Route>) {
  const routes: Record<string, Route> = {
    '/runtime/snapshot': () => ({ status: 200, body: {} }),
    '/status/panel': () => ({ status: 200, body: {} }),
    '/accounting/dashboard': () => ({ status: 200, body: { local_data: localData } }),
    '/catalog/refresh': () => ({ status: 200, body: {} }),
    '/catalog/sync': () => ({ status: 200, body: {} }),
    '/local-auth/login': () => ({ status: 200, body: { id: 1, username: 'sara', display_name: 'سارا', is_admin: true } }),
    ...extra,
  };
  const api = fakeLocalApi(routes);
  return { ...api, batches: () => api.calls.filter((c) => c.path === '/offline/save-batch').map((c) => c.body as { records: Record<string, unknown>[] }) };
}

const okDashboard: Answer = { status: 200, body: { local_data: localData } };

async function signIn() {
  fireEvent.change(screen.getByLabelText('نام کاربری'), { target: { value: 'sara' } });
  fireEvent.change(screen.getByLabelText('رمز عبور'), { target: { value: 'pw' } });
  fireEvent.click(screen.getByRole('button', { name: 'ورود' }));
  await screen.findByRole('button', { name: 'خروج' });
}

const input = (name: string) => screen.getByRole('textbox', { name }) as HTMLInputElement;

async function fillInvoice() {
  const party = screen.getByRole('combobox', { name: 'مشتری' });
  fireEvent.focus(party);
  fireEvent.change(party, { target: { value: 'علی' } });
  await screen.findByRole('option', { name: /علی رضایی/ });
  fireEvent.keyDown(party, { key: 'Enter' });
  expect((party as HTMLInputElement).value).toBe('علی رضایی');
  fireEvent.change(input('کالا / خدمات ردیف 1'), { target: { value: 'کابل شارژ' } });
  fireEvent.keyDown(input('کالا / خدمات ردیف 1'), { key: 'Enter' });
  fireEvent.change(input('تعداد ردیف 1'), { target: { value: '۳' } });
  fireEvent.change(input('نرخ ردیف 1'), { target: { value: '۱۰۰٬۰۰۰' } });
}

const altS = () => fireEvent.keyDown(window, { key: 'س', code: 'KeyS', altKey: true });

describe('invoice screen', { timeout: 20_000 }, () => {
  afterEach(() => cleanup());

  it('saves the document and its line in one batch and starts a new invoice', async () => {
    const runtime = fakeRuntime({ '/offline/save-batch': () => okDashboard });
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    await signIn();
    await fillInvoice();
    fireEvent.keyDown(window, { key: 'ش', code: 'KeyA', altKey: true });
    await waitFor(() => expect(document.activeElement).toBe(input('کالا / خدمات ردیف 2')));
    fireEvent.keyDown(input('کالا / خدمات ردیف 2'), { key: 'ArrowRight' });
    expect(document.activeElement).toBe(input('واحد ردیف 1'));
    fireEvent.change(input('شماره'), { target: { value: 'S-1' } });
    altS();
    await screen.findByText('ثبت شد');
    const [batch] = runtime.batches();
    expect(batch?.records.map((r) => [r.entity_type, r.operation])).toEqual([
      ['sell', 'upsert'],
      ['sell_rel', 'upsert'],
    ]);
    expect(batch?.records[0]?.payload).toMatchObject({ pid: 'party-1', number: 'S-1', total: '300000', tprice: '300000' });
    expect(batch?.records[1]?.payload).toMatchObject({ s_id: batch?.records[0]?.entity_uuid, p_id: 'item-1', transfer: '3', forward: '100000' });
    await waitFor(() => expect(input('شماره').value).toMatch(/^SAL-\d{12}/));
    expect(input('کالا / خدمات ردیف 1').value).toBe('');
    expect(screen.getByRole('combobox', { name: 'مشتری' })).toHaveProperty('value', '');
  });

  it('retries a failed save with the same uuids and refuses a second save while one runs', async () => {
    let release: (answer: Answer) => void = () => {};
    let attempt = 0;
    const runtime = fakeRuntime({
      '/offline/save-batch': () => {
        attempt += 1;
        if (attempt === 1) return { status: 500, body: { error: 'disk is full' } };
        return new Promise<Answer>((resolve) => (release = resolve));
      },
    });
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    await signIn();
    await fillInvoice();
    altS();
    expect((await screen.findByRole('alert')).textContent).toContain('disk is full');
    expect(input('کالا / خدمات ردیف 1').value).toBe('کابل شارژ');

    altS();
    await waitFor(() => expect(runtime.batches()).toHaveLength(2));
    altS();
    fireEvent.keyDown(window, { key: 'Enter', code: 'Enter', ctrlKey: true });
    release(okDashboard);
    await screen.findByText('ثبت شد');
    const [first, second] = runtime.batches();
    expect(runtime.batches()).toHaveLength(2);
    expect(second?.records.map((r) => r.entity_uuid)).toEqual(first?.records.map((r) => r.entity_uuid));
  });

  it('the list shows each invoice\'s sync state, with a refused line\'s verdict on its invoice', async () => {
    const documents = [
      { entity_type: 'sell', uuid: 'doc-sent', title: 'S-1', subtitle: '', details: { pid: 'party-1', total: '10' }, updated_at: '' },
      { entity_type: 'sell', uuid: 'doc-refused', title: 'S-2', subtitle: '', details: { pid: 'party-1', total: '20' }, updated_at: '' },
      { entity_type: 'buy', uuid: 'doc-new', title: 'B-1', subtitle: '', details: { pid: 'party-1', total: '30' }, updated_at: '' },
    ];
    const lines = [
      { entity_type: 'sell_rel', uuid: 'line-bad', document_uuid: 'doc-refused', item_uuid: 'item-1', title: 'کابل', quantity: '1', unit: 'عدد', amount: '20', updated_at: '' },
    ];
    const syncStates = [
      ['doc-new', 'pending'],
      ['doc-refused', 'synced'],
      ['doc-sent', 'synced'],
      ['line-bad', 'rejected', 'کالا در سرور نیست'],
    ];
    const runtime = fakeRuntime({
      '/accounting/dashboard': () => ({
        status: 200,
        body: { local_data: { ...localData, recent_documents: documents, document_lines: lines }, sync_states: syncStates },
      }),
    });
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    await signIn();
    fireEvent.click(screen.getByRole('button', { name: 'لیست' }));
    const row = async (title: string) => within(await screen.findByRole('rowgroup', { name: `فاکتور ${title}` }));
    expect((await row('S-1')).getByText('ارسال شد')).toBeTruthy();
    expect((await row('B-1')).getByText('در انتظار ارسال')).toBeTruthy();
    const refused = (await row('S-2')).getByText('رد شد').closest('.row-sync') as HTMLElement;
    expect(refused.getAttribute('title')).toBe('کالا در سرور نیست');
    expect(refused.tabIndex).toBe(0);
    expect(refused.textContent).toContain('کالا در سرور نیست');
  });

  it('Enter in the party field picks a party and never saves', async () => {
    const runtime = fakeRuntime({ '/offline/save-batch': () => okDashboard });
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    await signIn();
    await fillInvoice();
    const party = screen.getByRole('combobox', { name: 'مشتری' });
    fireEvent.keyDown(party, { key: 'Enter' });
    fireEvent.keyDown(party, { key: 'Enter' });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(runtime.batches()).toHaveLength(0);
  });

  it("signing out with an unsaved form asks first; staying keeps it, leaving clears it for the next user", async () => {
    const runtime = fakeRuntime({});
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    await signIn();
    await fillInvoice();
    fireEvent.click(screen.getByRole('button', { name: 'خروج' }));
    const question = await screen.findByRole('alertdialog');
    expect(question.textContent).toContain('فرم باز تغییرات ذخیره‌نشده دارد. خروج؟');
    fireEvent.click(within(question).getByRole('button', { name: 'ماندن' }));
    expect(input('کالا / خدمات ردیف 1').value).toBe('کابل شارژ');
    fireEvent.click(screen.getByRole('button', { name: 'خروج' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'خروج' }));
    await signIn();
    expect(input('کالا / خدمات ردیف 1').value).toBe('');
    expect(screen.getByRole('combobox', { name: 'مشتری' })).toHaveProperty('value', '');
  });
});
