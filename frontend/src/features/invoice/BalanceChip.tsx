// The party's balance beside the invoice's party field.
import { formatAmount } from '../../lib/numbers';

export function BalanceChip({ balance }: { balance: number }) {
  return (
    <span className={balance > 0 ? 'balance-chip debt' : 'balance-chip'}>
      مانده: <span dir="ltr">{formatAmount(balance)}</span>
    </span>
  );
}
