// Screen body to come; the shell already routes the section here.
export function TreasuryScreen() {
  return (
    <section className="screen-panel" aria-label="دریافت و پرداخت">
      <h2 className="screen-title">دریافت و پرداخت</h2>
    </section>
  );
}
