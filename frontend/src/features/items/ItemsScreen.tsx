// Screen body to come; the shell already routes the section here.
export function ItemsScreen() {
  return (
    <section className="screen-panel" aria-label="کالاهای حسابداری" data-screen="products">
      <h2 className="screen-title">کالاهای حسابداری</h2>
    </section>
  );
}
