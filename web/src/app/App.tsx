import { useCallback, useEffect, useRef, useState } from "react";
import { APP_VERSION } from "../config";
import { AppHeader } from "./AppHeader";
import { ConfirmDialog } from "./ConfirmDialog";
import { LoadingCard } from "./LoadingCard";
import { pickScreen } from "./screens";
import { ToastView, useToast } from "./toast";
import { usePageUnloadBeacon } from "./beacon";
import { useContextMenuSuppression, useDocumentClickCloser, useStatusMenuCloser } from "./documentHandlers";
import { SplashScreen } from "../updates/SplashScreen";
import { UpdateModal } from "../updates/UpdateModal";
import { checkVersion, type UpdateInfo } from "../updates/versionCheck";
// State holders and views of other areas; each line is swapped for the real module once it exists.
import { useAudioSettings } from "../settings/useAudioSettings";
import { useHotkeys } from "../hotkeys/useHotkeys";
import { useVornConfig } from "../signin/useVornConfig";
import { useVornAuth } from "../signin/useVornAuth";
import { useRooms } from "../rooms/useRooms";
import { useLfg } from "../posts/useLfg";
import { useVornMembers } from "../live/useVornMembers";
import { useMemberHandlers, useOnlineCounters } from "../live/useMemberHandlers";
import { useSounds } from "../voice/useSounds";
import { useLiveEvents } from "../live/useLiveEvents";
import { VornSetupLogin } from "../signin/VornSetupLogin";
import { Sidebar } from "../rooms/Sidebar";
import { RoomPanel, type AudioPreferences } from "../rooms/RoomPanel";
import { LfgPanel } from "../posts/LfgPanel";
import { CreateLfgModal } from "../posts/CreateLfgModal";
import { GAMES_LIST } from "../posts/tables";
import { SettingsModal } from "../settings/SettingsModal";
import { RoomContextMenu } from "../rooms/RoomContextMenu";
import { JoinByCodeModal } from "../rooms/JoinByCodeModal";
import { useRoomsRoot } from "../rooms/useRoomsRoot";
import { useRoomChat } from "../rooms/useRoomChat";
import { useRoomTimer } from "../rooms/roomTimer";
import { appendChat, MAX_ROOMS } from "../rooms/roomRules";
import type { ContextMenuState } from "../rooms/types";
import type { VoiceRoomHandle } from "../voice/VoiceRoom";
import type { LfgPost } from "../posts/types";

export function App() {
  // ---- The root's own state ----
  const [showSplash, setShowSplash] = useState(true);
  const { toast, showToast } = useToast();
  const [statusDropdownOpen, setStatusDropdownOpen] = useState(false);
  const [showSettings, setShowSettings] = useState(false);
  const { onlineCount, vornOnlineCount, onOnlineCountUpdate, onVornOnlineCountUpdate } = useOnlineCounters();
  const [globalMicMuted, setGlobalMicMuted] = useState(false);
  const appVersion = APP_VERSION;
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);

  // ---- State the root holds for the posts ----
  const [lfgPosts, setLfgPosts] = useState<LfgPost[]>([]);
  const [lfgScope, setLfgScope] = useState("my_vorn");
  const [lfgFilter, setLfgFilter] = useState("");
  const [lfgFilterSearch, setLfgFilterSearch] = useState("");
  const [showLfgFilterDropdown, setShowLfgFilterDropdown] = useState(false);
  const [showCreateLFG, setShowCreateLFG] = useState(false);
  const [showLFGRoomWarning, setShowLFGRoomWarning] = useState(false);
  const [game, setGame] = useState("Tarkov");
  const [customGame, setCustomGame] = useState("");
  const [map, setMap] = useState("");
  const [teamSize, setTeamSize] = useState(2);
  const [visibility, setVisibility] = useState("my_vorn");

  // ---- State the root holds for the sidebar ----
  const [roomsExpanded, setRoomsExpanded] = useState(true);
  const [vornMembersExpanded, setVornMembersExpanded] = useState(true);
  const [showRoomMenu, setShowRoomMenu] = useState(false);
  const [showJoinByCode, setShowJoinByCode] = useState(false);
  const [code, setCode] = useState("");
  const [contextMenu, setContextMenu] = useState<unknown | null>(null);
  const [myRoomParticipantCount, setMyRoomParticipantCount] = useState(0);

  // ---- State the root holds for the room panel ----
  const [chatInput, setChatInput] = useState("");
  const chatContainerRef = useRef<HTMLDivElement | null>(null);
  const [chatSoundMuted, setChatSoundMuted] = useState(() => localStorage.getItem("chatSoundMuted") === "true");
  const [gameRoomTimer, setGameRoomTimer] = useState<number | null>(null);
  const [inactivityWarningShown, setInactivityWarningShown] = useState(false);
  const voiceRoomRef = useRef<unknown>(null);

  // ---- State holders, created once, in this order ----
  const audioSettings = useAudioSettings({ showToast });
  const hotkeys = useHotkeys({ voiceRoomRef, voiceActivation: audioSettings.voiceActivation, showToast });
  const vornConfigState = useVornConfig();
  const { vornConfig, setupVorn, removeVornConfig, getHostname } = vornConfigState;
  const auth = useVornAuth({ showToast, vornConfig });
  const { token, tokenRef, guest, vorn, user, view, setView, authInitialized, userStatus, changeStatus } = auth;
  const roomsState = useRooms({ token, guest, showToast, setView, MAX_ROOMS, lfgPosts, setLfgPosts });
  const { rooms, setRooms, activeRoomId, setActiveRoomId, setRoomChats, getVoiceToken, voiceRoom } = roomsState;
  const resetRooms = roomsState.reset;
  const lfg = useLfg({
    token,
    user,
    guest,
    vorn,
    showToast,
    setView,
    MAX_ROOMS,
    rooms,
    setRooms,
    activeRoomId,
    setActiveRoomId,
    getVoiceToken,
    lfgPosts,
    setLfgPosts,
    game,
    customGame,
    map,
    teamSize,
    description: null,
    visibility,
    setMap,
    setCustomGame,
    setShowCreateLFG,
    setShowLFGRoomWarning,
    lfgScope,
    sessionCheck: roomsState.sessionCheck,
    roomsRef: roomsState.roomsRef,
    activeRoomIdRef: roomsState.activeRoomIdRef,
  });
  const vornMembersState = useVornMembers({ guest, vorn, token });
  const { onVornMemberStatus, onVornMembersSnapshot } = useMemberHandlers({
    guest,
    setVornMembers: vornMembersState.setVornMembers,
  });
  const sounds = useSounds();
  const roomOps = useRoomsRoot(roomsState, guest, showToast, voiceRoomRef, setMyRoomParticipantCount);
  const liveEvents = useLiveEvents({
    enabled: !!token,
    token,
    onVornMemberStatus,
    onVornMembersSnapshot,
    onOnlineCountUpdate,
    onVornOnlineCountUpdate,
    onRoomParticipantsUpdate: roomOps.onRoomParticipantsUpdate,
    onRoomUserDisconnected: roomOps.onRoomUserDisconnected,
    onRoomMuted: roomOps.onRoomMuted,
    onNewPost: lfg.onNewPost,
    onUpdatePost: lfg.onUpdatePost,
    onClosedPost: lfg.onClosedPost,
    onReconnect: lfg.onReconnect,
  });
  roomOps.emitters.current = liveEvents;
  const roomChat = useRoomChat({
    activeRoomId,
    activeRoomIdRef: roomsState.activeRoomIdRef,
    user,
    setRoomChats,
    voiceRoomRef: voiceRoomRef as { current: VoiceRoomHandle | null },
    playMessageSound: sounds.playMessageSound,
    state: { chatInput, setChatInput, chatSoundMuted, setChatSoundMuted, chatContainerRef },
  });
  useRoomTimer({
    activeRoom: roomsState.activeRoom,
    activeRoomId,
    activeRoomIdRef: roomsState.activeRoomIdRef,
    setRooms,
    setActiveRoomId,
    appendChat: (roomId, msg) => setRoomChats((m) => appendChat(m, roomId, msg)),
    showToast,
    state: { gameRoomTimer, setGameRoomTimer, inactivityWarningShown, setInactivityWarningShown },
  });
  const audioPrefs: AudioPreferences = audioSettings;

  // ---- The root's own operations ----
  // Everything of the player goes at once; the sign-in view follows when the request has ended.
  const logout = useCallback(() => {
    void auth.logout();
    resetRooms();
    setMyRoomParticipantCount(0);
    setContextMenu(null);
    setShowRoomMenu(false);
    setShowJoinByCode(false);
    setCode("");
    setChatInput("");
    setGameRoomTimer(null);
    setInactivityWarningShown(false);
    setGlobalMicMuted(false);
    setStatusDropdownOpen(false);
  }, [auth.logout, resetRooms]);

  useEffect(() => {
    let live = true;
    void checkVersion().then((info) => {
      if (live && info) setUpdateInfo(info);
    });
    return () => {
      live = false;
    };
  }, []);

  const closeMenus = useCallback(() => {
    setContextMenu(null);
    setShowRoomMenu(false);
  }, []);
  useContextMenuSuppression();
  useDocumentClickCloser(closeMenus);
  usePageUnloadBeacon(tokenRef);
  useStatusMenuCloser(statusDropdownOpen, setStatusDropdownOpen);

  // ---- Screen switch ----
  switch (pickScreen({ showSplash, authInitialized, view, user })) {
    case "splash":
      return <SplashScreen onComplete={() => setShowSplash(false)} />;
    case "loading":
      return <LoadingCard />;
    case "login":
      return (
        <VornSetupLogin
          vornConfig={vornConfig}
          onGuestLogin={auth.handleGuestLogin}
          onSetupVorn={setupVorn}
          getHostname={getHostname}
          onRemoveVornConfig={removeVornConfig}
          toast={toast}
        />
      );
    case "main":
      return (
        <>
          <div className="app">
            <Sidebar
              user={user}
              rooms={rooms}
              activeRoomId={activeRoomId}
              openRoom={roomsState.openRoom}
              MAX_ROOMS={MAX_ROOMS}
              roomsExpanded={roomsExpanded}
              setRoomsExpanded={setRoomsExpanded}
              showRoomMenu={showRoomMenu}
              setShowRoomMenu={setShowRoomMenu}
              joinMyRoom={roomsState.joinMyRoom}
              createCustomRoom={roomsState.createCustomRoom}
              setShowJoinByCode={setShowJoinByCode}
              leaveVoiceRoom={roomOps.leaveVoiceRoom}
              vornMembers={vornMembersState.vornMembers}
              vornMembersExpanded={vornMembersExpanded}
              setVornMembersExpanded={setVornMembersExpanded}
              joinVornMemberRoom={roomsState.joinVornMemberRoom}
              setContextMenu={setContextMenu}
              showToast={showToast}
              myRoomParticipantCount={myRoomParticipantCount}
            />
            <div className="main-content">
              <AppHeader
                user={user}
                voiceRoom={voiceRoom}
                globalMicMuted={globalMicMuted}
                userStatus={userStatus}
                statusDropdownOpen={statusDropdownOpen}
                setStatusDropdownOpen={setStatusDropdownOpen}
                changeStatus={changeStatus}
                setShowSettings={setShowSettings}
                logout={logout}
                onlineCount={onlineCount}
                vornOnlineCount={vornOnlineCount}
              />
              <main className="room-panel">
                <RoomPanel
                  activeRoom={roomsState.activeRoom}
                  activeRoomId={activeRoomId}
                  voiceRoom={voiceRoom}
                  voiceToken={roomsState.voiceToken}
                  voiceRoomRef={voiceRoomRef as { current: VoiceRoomHandle | null }}
                  gameRoomTimer={gameRoomTimer}
                  user={user}
                  leaveVoiceRoom={roomOps.leaveVoiceRoom}
                  updateRoomParticipants={roomOps.updateRoomParticipants}
                  onParticipantCountChange={roomOps.onParticipantCountChange}
                  onDisconnecting={roomOps.onDisconnecting}
                  joinMyRoom={roomsState.joinMyRoom}
                  kickUser={roomsState.kickUser}
                  muteParticipant={roomsState.muteParticipant}
                  handleKicked={roomsState.handleKicked}
                  handleChatMessage={roomChat.handleChatMessage}
                  sendChatMessage={roomChat.sendChatMessage}
                  toggleChatSoundMuted={roomChat.toggleChatSoundMuted}
                  chatMessages={roomsState.chatMessages}
                  chatInput={chatInput}
                  setChatInput={setChatInput}
                  chatContainerRef={chatContainerRef}
                  chatSoundMuted={chatSoundMuted}
                  playJoinSound={sounds.playJoinSound}
                  playLeaveSound={sounds.playLeaveSound}
                  selectedMic={audioPrefs.selectedMic}
                  selectedSpeaker={audioPrefs.selectedSpeaker}
                  noiseSuppression={audioPrefs.noiseSuppression}
                  voiceActivation={audioPrefs.voiceActivation}
                  inputVolume={audioPrefs.inputVolume}
                  outputVolume={audioPrefs.outputVolume}
                  micHotkey={hotkeys.micHotkey}
                  setGlobalMicMuted={setGlobalMicMuted}
                />
                <LfgPanel
                  user={user}
                  setView={setView}
                  lfgPosts={lfgPosts}
                  lfgFilter={lfgFilter}
                  setLfgFilter={setLfgFilter}
                  lfgFilterSearch={lfgFilterSearch}
                  setLfgFilterSearch={setLfgFilterSearch}
                  showLfgFilterDropdown={showLfgFilterDropdown}
                  setShowLfgFilterDropdown={setShowLfgFilterDropdown}
                  setShowCreateLFG={setShowCreateLFG}
                  cancelLFG={lfg.cancelLFG}
                  joinLFG={lfg.joinLFG}
                  rooms={rooms}
                  joiningLfgRooms={lfg.joiningLfgRooms}
                  lfgScope={lfgScope}
                  setLfgScope={setLfgScope}
                />
              </main>
            </div>
          </div>
          {showCreateLFG ? (
            <CreateLfgModal
              onClose={() => setShowCreateLFG(false)}
              onSubmit={lfg.createLFG}
              gamesList={GAMES_LIST}
              game={game}
              setGame={setGame}
              customGame={customGame}
              setCustomGame={setCustomGame}
              map={map}
              setMap={setMap}
              playersNeeded={teamSize}
              setPlayersNeeded={setTeamSize}
              visibility={visibility}
              setVisibility={setVisibility}
            />
          ) : null}
          {showLFGRoomWarning ? (
            <ConfirmDialog
              title="Создать новый пост?"
              message="Ты в комнате с игроками. Создать новый пост? Ты выйдешь, но они смогут продолжить."
              confirmText="Создать"
              onConfirm={lfg.confirmCreateLFG}
              onCancel={() => setShowLFGRoomWarning(false)}
            />
          ) : null}
          {showSettings ? (
            <SettingsModal
              onClose={() => setShowSettings(false)}
              {...audioSettings}
              {...hotkeys}
              appVersion={appVersion}
            />
          ) : null}
          {contextMenu !== null ? (
            <RoomContextMenu
              contextMenu={contextMenu as ContextMenuState}
              onClose={() => setContextMenu(null)}
              onCloseGameRoom={roomsState.closeGameRoom}
              onClosePrivateRoom={roomsState.closePrivateRoom}
              onJoinVornMemberRoom={roomsState.joinVornMemberRoom}
            />
          ) : null}
          {showJoinByCode ? (
            <JoinByCodeModal onClose={() => setShowJoinByCode(false)} code={code} setCode={setCode} onSubmit={roomsState.joinByCode} />
          ) : null}
          {toast ? <ToastView toast={toast} /> : null}
          {updateInfo ? (
            <UpdateModal updateInfo={updateInfo} appVersion={appVersion} onClose={() => setUpdateInfo(null)} />
          ) : null}
        </>
      );
  }
}
