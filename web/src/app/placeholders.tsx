// Stand-ins for state holders and views that are not built yet. Each one carries the name of the
// piece it stands for, so plugging the real one in is a change of the import in App.tsx.
import type { MutableRefObject } from "react";
import type { ShowToast } from "./types";

export function useHotkeys(_inputs: { voiceRoomRef: MutableRefObject<unknown>; voiceActivation: boolean; showToast: ShowToast }) {
  return {};
}
