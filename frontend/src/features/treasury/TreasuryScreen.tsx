// Screen body to come; navigation already sets its mode and kind.
import { useFeature } from '../../lib/feature';
import { treasuryFeature, type TreasuryState } from './state';

const selectMode = (s: TreasuryState) => (s.mode === 'list' ? 'list' : s.kind);

export function TreasuryScreen() {
  const [mode] = useFeature(treasuryFeature, selectMode);
  const title = mode === 'list' ? 'دریافت و پرداخت' : mode === 'payment' ? 'پرداخت' : 'دریافت';
  return (
    <section className="screen-panel" aria-label={title} data-screen="treasury">
      <h2 className="screen-title">{title}</h2>
    </section>
  );
}
