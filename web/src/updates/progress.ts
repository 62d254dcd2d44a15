/** Whole percent of received bytes, halves rounded up; null while the total is unknown. */
export function percentOf(received: number, total: number): number | null {
  if (!(total > 0)) return null;
  return Math.round((received / total) * 100);
}
