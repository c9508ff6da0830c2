// Screen body to come; the shell already routes the section here.
export function InvoiceScreen() {
  return (
    <section className="screen-panel" aria-label="فاکتور فروش">
      <h2 className="screen-title">فاکتور فروش</h2>
    </section>
  );
}
