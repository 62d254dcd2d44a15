// Media-server access tokens: minted by the REST side, checked by the media server.
import { AccessToken, TokenVerifier } from "livekit-server-sdk";
import type { MediaGrant } from "./state.js";

export interface JoinClaims { room: string; identity: string; name: string; canPublish: boolean; canSubscribe: boolean; canPublishData: boolean }

export class MediaTokens {
  private verifier: TokenVerifier;
  constructor(private apiKey: string, private apiSecret: string, private ttlS: number) {
    this.verifier = new TokenVerifier(apiKey, apiSecret);
  }

  async mint(grant: MediaGrant): Promise<string> {
    const at = new AccessToken(this.apiKey, this.apiSecret, { identity: grant.identity, name: grant.name, ttl: this.ttlS });
    at.addGrant({
      roomJoin: true,
      room: grant.room,
      canPublish: true,
      canSubscribe: true,
      canPublishData: true,
      roomAdmin: grant.isOwner,
    });
    return at.toJwt();
  }

  /** Verifies signature, expiry and the join grant; throws with a short reason otherwise. */
  async verify(token: string): Promise<JoinClaims> {
    const claims = await this.verifier.verify(token);
    const video = claims.video;
    if (!video?.roomJoin || !video.room) throw new Error("token grants no room join");
    if (!claims.sub) throw new Error("token has no identity");
    return {
      room: video.room,
      identity: claims.sub,
      name: claims.name ?? "",
      canPublish: video.canPublish !== false,
      canSubscribe: video.canSubscribe !== false,
      canPublishData: video.canPublishData !== false,
    };
  }
}
