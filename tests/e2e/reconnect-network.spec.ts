import { expect, test } from "@playwright/test";
import { playerNetwork, playerNetworkUnavailable } from "./playerNetwork.mjs";
import { chatEachWay, chatInput, hears, joinOneRoom, nobodyLeft, player, reconnectedLine, reconnectingLine, sentOnce, voiceBothWays } from "./roomPair";

// Two players in one room; one player's whole network (signalling, live events and media) is gone
// for 6 s. Both must be talking and chatting again by themselves, and nobody may see the other leave.

test.describe.configure({ timeout: 150_000 });

test("a player's network gone for 6 s: voice both ways within 5 s of its return, chat, no leave or join", async ({ browser, playwright, launchOptions, baseURL }) => {
  const unavailable = playerNetworkUnavailable();
  test.skip(unavailable !== null, unavailable ?? "");
  const net = await playerNetwork(launchOptions.executablePath ?? "/usr/bin/chromium");
  const bobBrowser = await playwright.chromium.launch({ ...launchOptions, ...net.launchOptions }).catch((err: unknown) => {
    net.close();
    throw err;
  });
  try {
    const alice = await player(browser, "AliceN");
    const bob = await player(bobBrowser, "BobN", { baseURL });
    const a = alice.page;
    const b = bob.page;
    await joinOneRoom(alice, bob);
    await voiceBothWays(a, b, 30_000);

    const cutAt = Date.now();
    const cut = net.cut(6_000);
    // A message typed while the network is gone is not lost, whether the engine took it or not.
    await chatInput(b).fill("b-during");
    await chatInput(b).press("Enter");
    // Bob's media really crosses his own link: Alice stops hearing him while it is gone.
    await expect.poll(() => hears(a, 300), { timeout: 4_000, intervals: [0] }).toBe(false);
    await cut;
    const backAt = Date.now();
    await voiceBothWays(a, b, backAt + 5_000 - Date.now());
    const voiceAt = Date.now();
    // When the media client noticed the loss, it is connected again by then too.
    const lost = reconnectingLine(bob, cutAt);
    if (lost) await expect.poll(() => !!reconnectedLine(bob, cutAt), { timeout: Math.max(1, backAt + 5_000 - Date.now()) }).toBe(true);
    console.log(`network back: voice both ways after ${voiceAt - backAt} ms; media client ${lost ? `reconnecting at ${lost.at - cutAt} ms, connected ${reconnectedLine(bob, cutAt)!.at - backAt} ms after the return` : "stayed connected"}`);
    await sentOnce(b, a, "b-during");

    await chatEachWay(alice, bob, "after");
    await nobodyLeft(alice, bob, cutAt);
    await alice.ctx.close();
    await bob.ctx.close();
  } finally {
    await bobBrowser.close();
    net.close();
  }
});
