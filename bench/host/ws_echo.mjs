// The reference for the bridge benchmark: a bare WebSocket echo server
// (npm's ws) on 127.0.0.1. Prints "PORT n" once it listens.
import { WebSocketServer } from 'ws';

const server = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 64 * 1024 * 1024 });
server.on('listening', () => {
  process.stdout.write(`PORT ${server.address().port}\n`);
});
server.on('connection', (ws) => {
  ws.on('message', (data, isBinary) => ws.send(data, { binary: isBinary }));
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
