// Screen body to come; the shell already routes the section here.
export function PartiesScreen() {
  return (
    <section className="screen-panel" aria-label="طرف حسابها" data-screen="parties">
      <h2 className="screen-title">طرف حسابها</h2>
    </section>
  );
}
