// The day at a glance, from local data alone: cash movement, the runtime's
// health score, the 14-day activity, open receipts and payments, and the
// most common actions.
import { useMemo } from 'react';
import type { ActionKey, SectionKey } from '../../lib/menuTree';
import { formatAmount, formatCount } from '../../lib/numbers';
import type { MoneyRow } from '../../lib/money';
import { DataTable, type Column } from '../../ui/DataTable';
import { useClock, useDashboard, useLocalViews, useShell } from '../../shell/hooks';
import { activity, cashMovement, health, type ActivityDay } from './model';

const TILES: ReadonlyArray<{ tone: string; number: 'zero' | 'money'; title: string; line: string }> = [
  { tone: 'sky', number: 'zero', title: 'اسناد منتظر', line: 'در جدول' },
  { tone: 'amber', number: 'money', title: 'دریافت/پرداخت', line: 'اسناد خزانه' },
  { tone: 'rose', number: 'zero', title: 'مغایرت بانک', line: '0' },
  { tone: '', number: 'zero', title: 'فاکتور پندینگ', line: '0' },
  { tone: 'ink', number: 'zero', title: 'کالای باز', line: 'نیازمند لینک' },
  { tone: 'sky', number: 'zero', title: 'حساب کلیدی', line: '0 گروه' },
  { tone: '', number: 'zero', title: 'مانده بانک', line: 'از تفکیک نقدینگی' },
  { tone: 'amber', number: 'zero', title: 'ردیف صف', line: 'نمایش جاری' },
];

const ACTIONS: ReadonlyArray<{ glyph: string; title: string; line: string; label: string; section: SectionKey; action?: ActionKey }> = [
  { glyph: '☰', title: 'فروش', line: 'فاکتور فروش', label: 'ثبت فروش دستی', section: 'sales', action: 'sales-sell' },
  { glyph: '☰', title: 'خرید', line: 'فاکتور خرید', label: 'ثبت خرید دستی', section: 'sales', action: 'sales-buy' },
  { glyph: '↓', title: 'دریافت', line: 'ثبت دریافت', label: 'دریافت', section: 'treasury', action: 'treasury-receipt' },
  { glyph: '↑', title: 'پرداخت', line: 'ثبت پرداخت', label: 'پرداخت', section: 'treasury', action: 'treasury-payment' },
  { glyph: '≡', title: 'اسناد', line: 'دفتر روزنامه', label: 'دفتر روزنامه', section: 'journal_entry' },
  { glyph: '✓', title: 'تاییدیه', line: 'صف تایید', label: 'رویت فاکتورها', section: 'approvals' },
  { glyph: '✓', title: 'چک', line: 'گردش چک', label: 'چکها', section: 'cheques' },
  { glyph: '↗', title: 'گزارش', line: 'مرکز گزارش', label: 'مرکز گزارشها', section: 'reports' },
];

const MONEY_COLUMNS: readonly Column<MoneyRow>[] = [
  { key: 'type', header: 'نوع', cell: (row) => row.typeLabel },
  { key: 'number', header: 'مرجع', cell: (row) => row.number },
  { key: 'method', header: 'روش', cell: (row) => row.methodLabel },
  { key: 'amount', header: 'مبلغ', cell: (row) => formatAmount(row.amount), numeric: true },
];

function Panel({ title, hint, children, className }: { title: string; hint: string; children: React.ReactNode; className?: string }) {
  return (
    <section className={className ? `dash-panel ${className}` : 'dash-panel'} aria-label={title}>
      <header className="dash-panel-head">
        <h3>{title}</h3>
        <span className="dash-hint">{hint}</span>
      </header>
      {children}
    </section>
  );
}

function ActivityChart({ days }: { days: readonly ActivityDay[] }) {
  return (
    <div className="activity-chart" role="list" aria-label="فعالیت روزانه">
      {days.map((day) => {
        const total = day.invoices + day.vouchers;
        return (
          <div
            key={day.key}
            className="activity-day"
            role="listitem"
            aria-label={`${day.label}: ${formatCount(day.vouchers)} حواله، ${formatCount(day.invoices)} فاکتور`}
          >
            <div className="activity-bar" style={{ height: `${day.height}%` }}>
              {day.vouchers > 0 && <span className="seg vouchers" style={{ flexGrow: day.vouchers / total }} />}
              {day.invoices > 0 && <span className="seg invoices" style={{ flexGrow: day.invoices / total }} />}
            </div>
            <span className="activity-label">{day.label}</span>
          </div>
        );
      })}
    </div>
  );
}

export function DashboardScreen() {
  const shell = useShell();
  const dashboard = useDashboard();
  const views = useLocalViews();
  // The clock text changes every half minute; the day's buckets follow it.
  const clock = useClock();
  const days = useMemo(
    () => activity(views.documents, views.moneyRecords, new Date()),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [views, clock],
  );
  const cash = useMemo(() => cashMovement(views.moneyRecords), [views]);
  const chip = health(dashboard?.health_score, dashboard?.health_state);
  const moneyCount = views.moneyRecords.length;
  const openRows = useMemo(() => views.moneyRows.slice(0, 12), [views]);

  return (
    <section className="dashboard" aria-label="داشبورد عملیاتی" data-screen="dashboard">
      <header className="dash-masthead">
        <span className="dash-kicker">نیلوا حسابداری</span>
        <h2>داشبورد عملیاتی روز</h2>
        <p>نقد ریزشده، نمودار ۱۴ روزه، ترکیب صفها و جداول جدا برای هر جریان کار.</p>
      </header>

      <div className="dash-top">
        <section className="dash-cash" aria-label="مانده نقد و بانک">
          <span className="dash-label">مانده نقد و بانک</span>
          <strong className="dash-amount" dir="ltr">
            {formatAmount(cash.cash)}
          </strong>
          <div className="dash-cash-parts">
            <span>
              <b dir="ltr">{formatAmount(cash.cash)}</b> نقد / صندوق
            </span>
            <span>
              <b>0</b> بانک
            </span>
            <span>
              <b>0</b> تنخواه
            </span>
          </div>
        </section>
        <section className="dash-health" aria-label="سلامت عملیاتی">
          <span className="dash-label">سلامت عملیاتی</span>
          <strong className="dash-score">{chip.score === null ? '—' : formatCount(chip.score)}</strong>
          <span className={chip.tone ? `health-chip ${chip.tone}` : 'health-chip'}>{chip.score === null ? 'داده محلی' : chip.state}</span>
          <div className="dash-chips">
            <span className="health-chip">0 مورد باز</span>
            <span className="health-chip">{formatCount(moneyCount)} حواله</span>
            <span className="health-chip">{formatCount(views.documents.length)} فاکتور</span>
            <span className="health-chip">0 مغایرت</span>
          </div>
        </section>
      </div>

      <ul className="dash-tiles" aria-label="شاخصها">
        {TILES.map((tile) => (
          <li key={tile.title} className={tile.tone ? `dash-tile tone-${tile.tone}` : 'dash-tile'}>
            <span className="dash-tile-accent" aria-hidden="true" />
            <strong className="dash-tile-number">{formatCount(tile.number === 'money' ? moneyCount : 0)}</strong>
            <span className="dash-tile-title">{tile.title}</span>
            <span className="dash-tile-line">{tile.line}</span>
          </li>
        ))}
      </ul>

      <div className="dash-actions" aria-label="کارهای پرکاربرد" role="group">
        {ACTIONS.map((action) => (
          <button
            key={action.title}
            type="button"
            className="dash-action"
            onClick={() => shell.navigate(action.label, action.section, action.action)}
          >
            <span className="dash-action-glyph" aria-hidden="true">
              {action.glyph}
            </span>
            <strong>{action.title}</strong>
            <small>{action.line}</small>
          </button>
        ))}
      </div>

      <div className="dash-row">
        <Panel title="نمودار فعالیت ۱۴ روز" hint="حواله · فاکتور" className="wide">
          <ActivityChart days={days} />
        </Panel>
        <Panel title="ترکیب موارد باز" hint="0 مورد">
          <p className="dash-empty">مورد بازی در دادهٔ محلی نیست.</p>
        </Panel>
        <Panel title="مانده گروهها" hint="نسبت مطلق">
          <p className="dash-empty">گروهی برای نمایش نیست.</p>
        </Panel>
      </div>

      <div className="dash-row">
        <Panel title="اسناد منتظر تایید" hint="0">
          <p className="dash-empty">سندی در انتظار نیست.</p>
        </Panel>
        <Panel title="دریافت و پرداخت باز" hint={formatCount(moneyCount)} className="wide">
          <DataTable
            label="دریافت و پرداخت باز"
            columns={MONEY_COLUMNS}
            rows={openRows}
            rowKey={(row) => row.record.uuid}
            empty="حواله بازی نیست."
          />
        </Panel>
        <Panel title="فاکتورهای پندینگ" hint="0">
          <p className="dash-empty">فاکتور پندینگی نیست.</p>
        </Panel>
      </div>
    </section>
  );
}
