/** Whole percent of received bytes, halves rounded up; null while the total is unknown. */
export function percentOf(received: number, total: number): number | null {
  if (!(total > 0)) return null;
  // Multiply first: received / total * 100 can land just below an exact half (29 / 200 → 14.499…).
  return Math.round((received * 100) / total);
}
