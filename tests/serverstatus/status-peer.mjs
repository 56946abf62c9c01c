// A game server from minecraft-protocol, an implementation of the game's
// network protocol that this project did not write: it answers status pings
// and takes offline logins the way a real server does. Offline mode,
// loopback only. Prints "listening PORT" once it accepts connections, then
// "joined NAME" for each player who logs in and "left NAME" when that
// connection ends; runs until killed.
//
//   node status-peer.mjs ONLINE MAX MOTD [PORT [VOICEPORT]]
// PORT 0 (the default) lets the system choose one. With VOICEPORT, the
// server also answers the voice chat's UDP ping there, as a real server with
// the voice-chat mod does (voice-echo.mjs), and prints "voice PORT". MOTD is sent as a text
// component whose "extra" carries the parts after each "|", so the
// launcher's reading of nested components is exercised too.
//
// The demo stack (scripts/demo-stack) runs it as its game server on
// 127.0.0.1:25565; it lives here beside the node_modules that
// scripts/install-deps installs for it.
import mc from "minecraft-protocol";

import { startVoiceEcho } from "./voice-echo.mjs";

const [online, max, motd, port = "0", voicePort] = process.argv.slice(2);
if (voicePort !== undefined) {
  const voice = await startVoiceEcho(Number(voicePort));
  console.log(`voice ${voice.address().port}`);
}
const server = mc.createServer({
  "online-mode": false,
  host: "127.0.0.1",
  port: Number(port),
  version: "1.21.1",
  maxPlayers: Number(max),
  beforePing(response) {
    response.players = { max: Number(max), online: Number(online), sample: [] };
    const [first, ...rest] = motd.split("|");
    response.description = { text: first, extra: rest.map((text) => ({ text })) };
    return response;
  },
});
server.on("listening", () => {
  console.log(`listening ${server.socketServer.address().port}`);
});
server.on("login", (client) => {
  console.log(`joined ${client.username}`);
  client.on("end", () => console.log(`left ${client.username}`));
});
server.on("error", (error) => {
  console.error(error);
  process.exit(1);
});
