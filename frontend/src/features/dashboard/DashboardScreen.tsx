// Screen body to come; the shell already routes the section here.
export function DashboardScreen() {
  return (
    <section className="screen-panel" aria-label="داشبورد">
      <h2 className="screen-title">داشبورد</h2>
    </section>
  );
}
