// A steady tone for Chromium's fake microphone (--use-file-for-fake-audio-capture), shared by the
// benches that time sound: the fake device's own sound is a short beep every half second, which a
// look shorter than that can miss.
import { writeFileSync } from "node:fs";

/** Writes a 16-bit mono WAV of `seconds` of a sine at `hz` (a whole number of cycles, so the loop has no seam). */
export function writeToneWav(path, hz, amplitude = 0.3, seconds = 2) {
  const rate = 48000, n = rate * seconds;
  const b = Buffer.alloc(44 + n * 2);
  b.write("RIFF", 0); b.writeUInt32LE(36 + n * 2, 4); b.write("WAVEfmt ", 8); b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(rate, 24); b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write("data", 36); b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(amplitude * 32767 * Math.sin((2 * Math.PI * hz * i) / rate)), 44 + i * 2);
  writeFileSync(path, b);
}
