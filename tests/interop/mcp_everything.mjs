// The reference MCP server (@modelcontextprotocol/server-everything) over its Streamable HTTP
// transport, for the MCP client tests.
//
//   node mcp_everything.mjs <node_modules> [port]
//     listens on 127.0.0.1 (at `port`, else a free one) and prints {"port": N} on its first line;
//     ends when its standard input closes.
// The server itself listens on every address at $PORT and logs to standard output: both are
// turned here, before it is loaded, to loopback and to standard error.
import net from 'node:net';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [modulesDir, port] = process.argv.slice(2);
console.log = (...args) => console.error(...args);

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  const done = args.find((a) => typeof a === 'function');
  this.once('listening', () => process.stdout.write(JSON.stringify({ port: this.address().port }) + '\n'));
  return listen.call(this, { port: Number(port || 0), host: '127.0.0.1' }, done);
};

process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
await import(pathToFileURL(path.join(path.resolve(modulesDir),
  '@modelcontextprotocol/server-everything/dist/transports/streamableHttp.js')).href);
