import { describe, expect, it } from "vitest";
import { pickScreen } from "./screens";

const user = { id: 1, username: "Ann", isVornGuest: true, vornName: "Club" };

describe("pickScreen", () => {
  it.each([
    [{ showSplash: true, authInitialized: true, view: "main", user }, "splash"],
    [{ showSplash: true, authInitialized: false, view: "login", user: null }, "splash"],
    [{ showSplash: false, authInitialized: false, view: "main", user }, "loading"],
    [{ showSplash: false, authInitialized: false, view: "login", user: null }, "loading"],
    [{ showSplash: false, authInitialized: true, view: "login", user: null }, "login"],
    [{ showSplash: false, authInitialized: true, view: "login", user }, "main"],
    [{ showSplash: false, authInitialized: true, view: "main", user: null }, "main"],
    [{ showSplash: false, authInitialized: true, view: "main", user }, "main"],
  ])("%o shows %s", (state, expected) => {
    expect(pickScreen(state)).toBe(expected);
  });
});
