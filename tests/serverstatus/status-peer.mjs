// A game server from minecraft-protocol, an implementation of the game's
// network protocol that this project did not write: it answers status pings
// the way a real server does. Offline mode, loopback only. Prints
// "listening PORT" once it accepts connections; runs until killed.
//
//   node status-peer.mjs ONLINE MAX MOTD
// MOTD is sent as a text component whose "extra" carries a second part, so
// the launcher's reading of nested components is exercised too.
import mc from "minecraft-protocol";

const [online, max, motd] = process.argv.slice(2);
const server = mc.createServer({
  "online-mode": false,
  host: "127.0.0.1",
  port: 0,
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
server.on("error", (error) => {
  console.error(error);
  process.exit(1);
});
