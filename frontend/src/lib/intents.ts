// Requests one screen makes of another's state without importing it: the
// sending screen names the intent here, the receiving feature turns it into
// its own action (FeatureDef.onIntent), and the shell delivers it.
export type AppIntent =
  /** Start an invoice for a party (the parties screen's invoice button). */
  | { type: 'invoice-for-party'; partyUuid: string; label: string; entityType: 'sell' | 'buy' }
  /** Start a receipt or payment for a party. */
  | { type: 'money-for-party'; partyUuid: string; label: string; kind: 'receipt' | 'payment' };
