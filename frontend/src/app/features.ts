// The features whose state the shell owns and whose state menu actions change.
import type { FeatureDef } from '../lib/feature';
import { backupFeature } from '../features/backup/state';
import { invoiceFeature } from '../features/invoice/state';
import { itemsFeature } from '../features/items/state';
import { partiesFeature } from '../features/parties/state';
import { treasuryFeature } from '../features/treasury/state';

export const FEATURES = [invoiceFeature, treasuryFeature, partiesFeature, itemsFeature, backupFeature] as unknown as readonly FeatureDef<
  unknown,
  unknown
>[];
