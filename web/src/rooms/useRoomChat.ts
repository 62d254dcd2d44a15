// The room chat of the root view: received and sent messages per room, the chat sound switch and
// the scrolling of the chat list.
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { messageId } from "../voice/chatPacket";
import { appendChat } from "./roomRules";
import type { User } from "../types";
import type { ChatMessage, RoomChats } from "./types";

export const CHAT_SOUND_KEY = "chatSoundMuted";
/** A publish that has not settled by then counts as failed: the text stays for another try. */
export const SEND_LIMIT_MS = 5000;

export interface ChatHandle {
  sendChatMessage: (text: string) => Promise<boolean>;
}

export interface UseRoomChatInput {
  activeRoomId: string | null;
  /** The active room id as the rooms holder has it at once, before the next render. */
  activeRoomIdRef?: { current: string | null };
  user: Pick<User, "username"> | null | undefined;
  setRoomChats: (next: RoomChats | ((prev: RoomChats) => RoomChats)) => void;
  voiceRoomRef: { current: ChatHandle | null };
  playMessageSound: () => void;
  /** The root may hold the chat state itself; otherwise the hook keeps its own. */
  state?: {
    chatInput: string;
    setChatInput: (v: string) => void;
    chatSoundMuted: boolean;
    setChatSoundMuted: (next: boolean | ((prev: boolean) => boolean)) => void;
    chatContainerRef: { current: HTMLDivElement | null };
  };
}

/** The engine's answer, or false once `ms` have passed without one. */
function settleWithin(p: Promise<boolean>, ms: number): Promise<boolean> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<boolean>((r) => (timer = setTimeout(() => r(false), ms)));
  return Promise.race([p.catch(() => false), late]).finally(() => clearTimeout(timer));
}

function readMuted(): boolean {
  try {
    return localStorage.getItem(CHAT_SOUND_KEY) === "true";
  } catch {
    return false;
  }
}

export function useRoomChat(input: UseRoomChatInput) {
  const [ownInput, setOwnInput] = useState("");
  const [ownMuted, setOwnMuted] = useState<boolean>(readMuted);
  const ownContainer = useRef<HTMLDivElement | null>(null);
  /** Rooms with a message on its way: one at a time per room, so no duplicates. */
  const sending = useRef(new Set<string>());
  const chatInput = input.state?.chatInput ?? ownInput;
  const setChatInput = input.state?.setChatInput ?? setOwnInput;
  const chatSoundMuted = input.state?.chatSoundMuted ?? ownMuted;
  const setChatSoundMuted = input.state?.setChatSoundMuted ?? setOwnMuted;
  const chatContainerRef = input.state?.chatContainerRef ?? ownContainer;
  const latest = useRef({ ...input, chatInput, chatSoundMuted, setChatInput, setChatSoundMuted, container: chatContainerRef });
  latest.current = { ...input, chatInput, chatSoundMuted, setChatInput, setChatSoundMuted, container: chatContainerRef };

  const scrollSoon = useCallback(() => {
    setTimeout(() => {
      const el = latest.current.container.current;
      if (el) el.scrollTop = el.scrollHeight;
    }, 50);
  }, []);

  const handleChatMessage = useCallback(
    (record: { id: string; text: string; sender: string; timestamp: number }, fromRoomId?: string) => {
      const { user, setRoomChats, playMessageSound, chatSoundMuted: muted } = latest.current;
      const { activeRoomIdRef } = latest.current;
      const activeRoomId = activeRoomIdRef ? activeRoomIdRef.current : latest.current.activeRoomId;
      if (!activeRoomId) return;
      // The previous room's engine may still deliver a packet after the switch.
      if (fromRoomId !== undefined && fromRoomId !== activeRoomId) return;
      const own = !!user && record.sender === user.username;
      const msg: ChatMessage = { ...record, isOwn: own };
      setRoomChats((m) => appendChat(m, activeRoomId, msg));
      if (!own && !muted) playMessageSound();
      scrollSoon();
    },
    [scrollSoon],
  );

  const sendChatMessage = useCallback(
    async (e?: FormEvent) => {
      e?.preventDefault();
      const { chatInput: raw, voiceRoomRef, activeRoomId, user, setRoomChats } = latest.current;
      const handle = voiceRoomRef.current;
      if (raw.trim() === "" || !handle || !activeRoomId || sending.current.has(activeRoomId)) return;
      const text = raw.trim();
      // The field keeps the text until the engine took it, so a message that could not be sent
      // (no connection, publish refused or never settled) can be sent again.
      const busy = sending.current;
      busy.add(activeRoomId);
      let sent = false;
      try {
        sent = await settleWithin(handle.sendChatMessage(text), SEND_LIMIT_MS);
      } catch {
        sent = false;
      } finally {
        busy.delete(activeRoomId);
      }
      if (!sent) return;
      // Text typed while the message was on its way is the player's next message: keep it.
      if (latest.current.chatInput === raw) latest.current.setChatInput("");
      const now = Date.now();
      const msg: ChatMessage = { id: messageId(now), text, sender: user?.username ?? "", timestamp: now, isOwn: true };
      // Stored under the room that was active when the form was sent.
      setRoomChats((m) => appendChat(m, activeRoomId, msg));
      scrollSoon();
    },
    [scrollSoon],
  );

  const toggleChatSoundMuted = useCallback(() => {
    const next = !latest.current.chatSoundMuted;
    try {
      localStorage.setItem(CHAT_SOUND_KEY, next ? "true" : "false");
    } catch {
      /* storage is expected to work */
    }
    latest.current.setChatSoundMuted(next);
  }, []);

  useEffect(() => {
    if (input.activeRoomId) scrollSoon();
  }, [input.activeRoomId, scrollSoon]);

  return { chatInput, setChatInput, chatContainerRef, chatSoundMuted, toggleChatSoundMuted, handleChatMessage, sendChatMessage };
}
