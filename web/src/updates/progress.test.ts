import { describe, expect, it } from "vitest";
import { percentOf } from "./progress";

describe("percentOf", () => {
  it.each([
    [333, 1000, 33],
    [666, 1000, 67],
    [1000, 1000, 100],
    // Exact halves go up, also where the float quotient times 100 falls just below the half.
    [29, 200, 15],
    [57, 200, 29],
    [1, 200, 1],
    [0, 50, 0],
  ])("%i of %i bytes is %i percent", (received, total, pct) => {
    expect(percentOf(received, total)).toBe(pct);
  });

  it.each([0, -1, Number.NaN])("gives null for the total %s", (total) => {
    expect(percentOf(10, total)).toBeNull();
  });
});
