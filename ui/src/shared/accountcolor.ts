// Each account's colour, shown beside its name wherever the account is named.
export const ACCOUNT_COLORS = [
  'var(--c-personal)',
  'var(--c-studio)',
  'var(--c-lumen)',
  'var(--c-advisory)',
  'var(--c-press)',
  'var(--c-univ)',
] as const;

export function accountColor(index: number): string {
  return ACCOUNT_COLORS[Math.max(0, index) % ACCOUNT_COLORS.length] ?? ACCOUNT_COLORS[0];
}
