// Process-wide playback tables: one audio element per remote participant, and the gain node of
// those elements that were created while the output volume was above 100 %.
export const remoteAudioElements = new Map<string, HTMLMediaElement>();
export const remoteGainNodes = new Map<string, GainNode>();

export function removeElement(el: HTMLMediaElement): void {
  try {
    el.pause();
  } catch {
    /* ignored */
  }
  try {
    el.srcObject = null;
  } catch {
    /* ignored */
  }
  try {
    el.remove();
  } catch {
    /* ignored */
  }
}

/** Drops a participant's gain node and unwires it, so the old element leaves the output graph. */
export function dropGain(identity: string): void {
  const gain = remoteGainNodes.get(identity);
  if (!gain) return;
  remoteGainNodes.delete(identity);
  try {
    gain.disconnect();
  } catch {
    /* ignored */
  }
}

/** Empties both tables and removes every playback element the document still holds. */
export function clearPlayback(doc: Document): void {
  for (const el of remoteAudioElements.values()) removeElement(el);
  remoteAudioElements.clear();
  for (const identity of [...remoteGainNodes.keys()]) dropGain(identity);
  doc.querySelectorAll<HTMLMediaElement>('audio[id^="audio-"]').forEach(removeElement);
}

/** The volume rule for one participant's element at output volume v (per cent). */
export function applyVolume(el: HTMLMediaElement, gain: GainNode | undefined, v: number, deafened: boolean): void {
  if (deafened) {
    if (gain) gain.gain.value = 0;
    else el.volume = 0;
  } else if (v <= 100) {
    if (gain) gain.gain.value = v / 100;
    else el.volume = Math.max(0, v / 100);
  } else if (gain) gain.gain.value = v / 100;
  else el.volume = 1;
}

export function applyVolumes(v: number, deafened: boolean): void {
  for (const [identity, el] of remoteAudioElements) applyVolume(el, remoteGainNodes.get(identity), v, deafened);
}
