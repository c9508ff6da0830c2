// The whole menu of the accounting system. Six sections have local screens
// that work offline; every other one is a page of the online site shown in a
// frame. Section, action and entry keys are derived from this tree, so a
// misspelt key does not compile.

type Availability = 'offline' | 'online';

interface ItemShape {
  readonly title: string;
  readonly section: string;
  readonly availability: Availability;
  readonly route?: string;
  readonly action?: string;
}

interface EntryShape {
  readonly id: string;
  readonly title: string;
  readonly icon: string;
  readonly children?: readonly ItemShape[];
  readonly section?: string;
  readonly availability?: Availability;
  readonly route?: string;
  readonly action?: string;
}

interface GroupShape {
  readonly title: string;
  readonly entries: readonly EntryShape[];
}

const on = (title: string, section: string, route: string) => ({ title, section, availability: 'online', route }) as const;

export const MENU_TREE = [
  {
    title: 'اصلی',
    entries: [
      { id: 'dashboard', title: 'داشبورد', icon: 'fa-gauge', section: 'dashboard', availability: 'offline', action: 'dashboard-home' },
      { id: 'management', title: 'مدیریت', icon: 'fa-house', section: 'management', availability: 'online', route: '/modir' },
      {
        id: 'assistant',
        title: 'دستیار حسابداری',
        icon: 'fa-wand-magic-sparkles',
        section: 'assistant',
        availability: 'online',
        route: '/admin/accounting/assistant',
      },
    ],
  },
  {
    title: 'عملیات روزانه',
    entries: [
      {
        id: 'journal',
        title: 'اسناد',
        icon: 'fa-file-lines',
        children: [
          { title: 'دفتر روزنامه', section: 'journal_entry', availability: 'online', route: '/admin/accounting/journal' },
          { title: 'رویت فاکتورها', section: 'approvals', availability: 'online', route: '/admin/accounting/approvals' },
        ],
      },
      {
        id: 'manual',
        title: 'خرید و فروش',
        icon: 'fa-cart-shopping',
        children: [
          { title: 'فروش روزانه', section: 'daily_sales', availability: 'online', route: '/admin/accounting/manual/daily-sales' },
          { title: 'میز انبار', section: 'shop_desk', availability: 'online', route: '/admin/accounting/manual/shop-desk' },
          { title: 'گزارش روزها', section: 'daily_reports', availability: 'online', route: '/admin/accounting/manual/daily-sales/reports' },
          { title: 'ثبت فروش دستی', section: 'sales', availability: 'offline', action: 'sales-sell' },
          { title: 'ثبت خرید دستی', section: 'sales', availability: 'offline', action: 'sales-buy' },
          { title: 'برگشت فروش', section: 'sale_returns', availability: 'online', route: '/admin/accounting/manual/sale-returns/create' },
          { title: 'برگشت خرید', section: 'buy_returns', availability: 'online', route: '/admin/accounting/manual/buy-returns/create' },
          { title: 'داشبورد خرید و فروش', section: 'manual_home', availability: 'online', route: '/admin/accounting/manual' },
        ],
      },
      {
        id: 'pending',
        title: 'پندینگ',
        icon: 'fa-clock',
        children: [
          { title: 'کالاهای پندینگ', section: 'pending_products', availability: 'online', route: '/admin/accounting/pending/products' },
          { title: 'فاکتورهای پندینگ', section: 'pending', availability: 'online', route: '/admin/accounting/pending/invoices' },
          {
            title: 'فاکتورهای حسابداری',
            section: 'pending_accounting',
            availability: 'online',
            route: '/admin/accounting/pending/accounting-invoices',
          },
        ],
      },
      { id: 'warehouse', title: 'انبار', icon: 'fa-warehouse', section: 'warehouse', availability: 'online', route: '/admin/accounting/warehouse' },
    ],
  },
  {
    title: 'نقد و بانک',
    entries: [
      {
        id: 'treasury',
        title: 'دریافت و پرداخت',
        icon: 'fa-money-bill-transfer',
        children: [
          { title: 'تعریف صندوقها', section: 'funds', availability: 'online', route: '/admin/accounting/funds' },
          { title: 'فهرست دریافت و پرداخت', section: 'treasury', availability: 'offline', action: 'treasury-list' },
          { title: 'دریافت', section: 'treasury', availability: 'offline', action: 'treasury-receipt' },
          { title: 'پرداخت', section: 'treasury', availability: 'offline', action: 'treasury-payment' },
          { title: 'گردش چک', section: 'cheque_flow', availability: 'online', route: '/admin/accounting/manual/treasury?tab=cheque' },
          {
            title: 'دریافت چک',
            section: 'cheque_in',
            availability: 'online',
            route: '/admin/accounting/manual/treasury/create?type=receipt&method=cheque&direction=received',
          },
          {
            title: 'پرداخت چک',
            section: 'cheque_out',
            availability: 'online',
            route: '/admin/accounting/manual/treasury/create?type=payment&method=cheque&direction=issued',
          },
          { title: 'انتقال', section: 'treasury_transfer', availability: 'online', route: '/admin/accounting/manual/treasury/create?type=transfer' },
          { title: 'سند دوبل', section: 'treasury_double', availability: 'online', route: '/admin/accounting/manual/treasury/create?type=double' },
        ],
      },
      {
        id: 'bank',
        title: 'بانک',
        icon: 'fa-building-columns',
        children: [
          { title: 'تعریف بانکها', section: 'banks', availability: 'online', route: '/admin/accounting/banks' },
          { title: 'مانده بانکها', section: 'bank_balances', availability: 'online', route: '/admin/accounting/reports/bank-balances' },
          { title: 'مغایرتگیری بانکی', section: 'bank_recon', availability: 'online', route: '/admin/accounting/reports/bank-reconciliation' },
        ],
      },
      { id: 'cheques', title: 'چکها', icon: 'fa-money-check-dollar', section: 'cheques', availability: 'online', route: '/admin/accounting/cheques' },
    ],
  },
  {
    title: 'حسابها و دوره',
    entries: [
      {
        id: 'ledgers',
        title: 'دفاتر و کدینگ',
        icon: 'fa-book-open',
        children: [
          on('دفتر کل', 'gl', '/admin/accounting/reports/general-ledger'),
          on('دفتر معین', 'sl', '/admin/accounting/reports/subsidiary-ledger'),
          on('دفتر تفصیلی', 'dl', '/admin/accounting/reports/detail-ledger'),
          on('مرکز هزینه و پروژه', 'cost_centers', '/admin/accounting/roadmap/cost-centers-projects'),
          on('چارت و تعریف حسابها', 'chart', '/admin/accounting/roadmap/chart-of-accounts'),
        ],
      },
      {
        id: 'period',
        title: 'دوره مالی',
        icon: 'fa-calendar-check',
        section: 'period',
        availability: 'online',
        route: '/admin/accounting/roadmap/fiscal-periods',
      },
    ],
  },
  {
    title: 'گزارشها',
    entries: [
      {
        id: 'reports',
        title: 'گزارشهای مالی',
        icon: 'fa-chart-line',
        children: [
          on('مرکز گزارشها', 'reports', '/admin/accounting/reports'),
          on('تراز آزمایشی', 'trial', '/admin/accounting/reports/trial-balance'),
          on('دفتر کل', 'report_gl', '/admin/accounting/reports/general-ledger'),
          on('دفتر معین', 'report_sl', '/admin/accounting/reports/subsidiary-ledger'),
          on('دفتر تفصیلی', 'report_dl', '/admin/accounting/reports/detail-ledger'),
          on('سود و زیان', 'pnl', '/admin/accounting/reports/pnl'),
          on('ترازنامه', 'balance_sheet', '/admin/accounting/reports/balance-sheet'),
          on('جریان وجوه نقد', 'cash_flow', '/admin/accounting/reports/cash-flow'),
          on('مانده صندوق', 'cash_daily', '/admin/accounting/reports/cash-daily'),
          on('موجودی بانک', 'bank_balances_report', '/admin/accounting/reports/bank-balances'),
          on('دفتر مشتری', 'customer_ledger', '/admin/accounting/reports/customer-ledger'),
          on('دفتر بستانکاران', 'supplier_ledger', '/admin/accounting/reports/supplier-ledger'),
          on('سن بدهی مشتریان', 'aging', '/admin/accounting/reports/aging'),
          on('سن بدهی بستانکاران', 'ap_aging', '/admin/accounting/reports/ap-aging'),
          on('مدیریت محصول', 'quick_reports', '/admin/accounting/reports/quick-reports'),
        ],
      },
    ],
  },
  {
    title: 'مالیات و دارایی',
    entries: [
      {
        id: 'tax',
        title: 'مالیات و ارزش افزوده',
        icon: 'fa-receipt',
        children: [
          on('اظهارنامه ارزش افزوده', 'tax', '/admin/accounting/roadmap/vat-returns'),
          on('مالیات تکلیفی', 'withholding', '/admin/accounting/roadmap/withholding-tax'),
          on('اظهارنامه عملکرد', 'income_tax', '/admin/accounting/roadmap/income-tax'),
          on('سامانه مودیان', 'moadian', '/admin/accounting/roadmap/moadian'),
        ],
      },
      {
        id: 'assets',
        title: 'دارایی ثابت',
        icon: 'fa-building',
        children: [
          on('ثبت دارایی و استهلاک', 'fixed_assets', '/admin/accounting/roadmap/fixed-assets'),
          on('انتقال / فروش / اسقاط', 'asset_life', '/admin/accounting/roadmap/asset-lifecycle'),
        ],
      },
    ],
  },
  {
    title: 'پایه و کنترل',
    entries: [
      {
        id: 'master',
        title: 'اطلاعات پایه',
        icon: 'fa-folder-tree',
        children: [
          { title: 'طرف حسابها', section: 'parties', availability: 'offline', action: 'parties-list' },
          { title: 'کالاهای حسابداری', section: 'products', availability: 'offline', action: 'products-list' },
          on('چاپ بارکد', 'barcodes', '/admin/accounting/master/products/barcodes'),
          on('قیمت با بارکد', 'price_tag', '/admin/accounting/master/price-tag'),
          on('پیامک مشتریان', 'sms', '/admin/accounting/customers/sms'),
          on('ارسال پیامک روزانه', 'daily_sms', '/modir/daily-sms'),
          on('تنظیمات عمومی', 'settings', '/admin/accounting/settings/general'),
          { title: 'بکاپ', section: 'backup', availability: 'offline' },
          on('API هوش مصنوعی', 'ai_settings', '/admin/accounting/settings/ai'),
        ],
      },
      {
        id: 'edit_delete',
        title: 'ویرایش کالا مخاطبین',
        icon: 'fa-screwdriver-wrench',
        section: 'edit_delete',
        availability: 'online',
        route: '/admin/accounting/maintenance',
      },
      { id: 'trash', title: 'سطل زباله', icon: 'fa-trash-can', section: 'trash', availability: 'online', route: '/admin/accounting/trash' },
      {
        id: 'audit',
        title: 'ممیزی و لاگ تغییرات',
        icon: 'fa-clipboard-list',
        section: 'audit',
        availability: 'online',
        route: '/admin/accounting/roadmap/audit-trail',
      },
    ],
  },
] as const satisfies readonly GroupShape[];

type Groups = (typeof MENU_TREE)[number];
type Entries = Groups['entries'][number];
type ChildItems = Extract<Entries, { children: unknown }>['children'][number];
type Leaves = Exclude<Entries, { children: unknown }> | ChildItems;

/** Every section key of the menu. */
export type SectionKey = Leaves['section'];
/** Every local action key of the menu. */
export type ActionKey = Extract<Leaves, { action: string }>['action'];
/** Every entry id of the menu. */
export type EntryId = Entries['id'];
/** The sections with local screens. */
export type LocalSectionKey = Extract<Leaves, { availability: 'offline' }>['section'];

export const ICON_GLYPHS: Readonly<Record<string, string>> = {
  'fa-gauge': '▦',
  'fa-house': '⌂',
  'fa-wand-magic-sparkles': '✦',
  'fa-file-lines': '≡',
  'fa-cart-shopping': '☰',
  'fa-clock': '◷',
  'fa-warehouse': '▣',
  'fa-money-bill-transfer': '⇅',
  'fa-building-columns': '⌂',
  'fa-money-check-dollar': '✓',
  'fa-book-open': '▤',
  'fa-calendar-check': '▦',
  'fa-chart-line': '↗',
  'fa-receipt': '%',
  'fa-building': '▣',
  'fa-folder-tree': '▤',
  'fa-screwdriver-wrench': '✎',
  'fa-trash-can': '⌫',
  'fa-clipboard-list': '☰',
};

export function iconGlyph(icon: string): string {
  return ICON_GLYPHS[icon] ?? '•';
}
