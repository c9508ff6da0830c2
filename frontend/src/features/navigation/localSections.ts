// The five sections with local screens, with their titles as the menu shows
// them. The full menu tree with the online sections builds on this list.
export interface LocalSection {
  key: string;
  title: string;
}

export const LOCAL_SECTIONS: readonly LocalSection[] = [
  { key: 'dashboard', title: 'داشبورد' },
  { key: 'sales', title: 'ثبت فروش دستی' },
  { key: 'treasury', title: 'فهرست دریافت و پرداخت' },
  { key: 'parties', title: 'طرف حسابها' },
  { key: 'products', title: 'کالاهای حسابداری' },
];

export function sectionTitle(key: string): string {
  return LOCAL_SECTIONS.find((section) => section.key === key)?.title ?? '';
}
