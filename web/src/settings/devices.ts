// The audio devices the web view reports, split by kind, and how the dialog names them.

export interface AudioDevice {
  deviceId: string;
  label: string;
}

export interface AudioDevices {
  inputs: AudioDevice[];
  outputs: AudioDevice[];
}

export const NO_DEVICES: AudioDevices = { inputs: [], outputs: [] };

/** Keeps the reported order and every entry, the web view's own default entries included. */
export function splitDevices(list: readonly Pick<MediaDeviceInfo, "deviceId" | "label" | "kind">[]): AudioDevices {
  const pick = (kind: MediaDeviceKind) =>
    list.filter((d) => d.kind === kind).map((d) => ({ deviceId: d.deviceId, label: d.label }));
  return { inputs: pick("audioinput"), outputs: pick("audiooutput") };
}

/** A device without a label (no permission yet) is named by its kind and the start of its id. */
export function deviceLabel(device: AudioDevice, fallback: "Микрофон " | "Динамик "): string {
  return device.label || fallback + device.deviceId.slice(0, 8);
}

/** Some entry has no name: the web view lists its devices so until the microphone is granted. */
export function namesMissing(devices: AudioDevices): boolean {
  return [...devices.inputs, ...devices.outputs].some((d) => !d.label);
}
