// A Model Context Protocol server made with the official TypeScript SDK (McpServer over the
// Streamable HTTP transport, one session per client), for the MCP client tests.
//
//   node mcp_server.mjs <node_modules> [--token T] [--json]
//     listens on 127.0.0.1 at a free port and prints {"port": N} on its first line.
//     --token: requests without "Authorization: Bearer T" get 401.
//     --json: answers with plain JSON instead of event streams.
// Tools: echo {text}, add {a, b}, slow {ms}, failing {}. GET /stats counts sessions and
// requests; GET /forget drops every session.
import http from 'node:http';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { createRequire } from 'node:module';

const [modulesDir, ...flags] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(modulesDir), '..', 'resolver.cjs'));
const { McpServer } = require('@modelcontextprotocol/sdk/server/mcp.js');
const { StreamableHTTPServerTransport } = require('@modelcontextprotocol/sdk/server/streamableHttp.js');
const { isInitializeRequest } = require('@modelcontextprotocol/sdk/types.js');
const { z } = require('zod');

const token = flags.includes('--token') ? flags[flags.indexOf('--token') + 1] : null;
const jsonOnly = flags.includes('--json');
const transports = new Map();
let calls = 0;

function makeServer() {
  const server = new McpServer({ name: 'kivel-test-server', version: '1.0.0' });
  server.registerTool('echo', { description: 'Echoes the text back', inputSchema: { text: z.string().describe('What to echo') } },
    async ({ text }) => ({ content: [{ type: 'text', text: `echo: ${text}` }] }));
  server.registerTool('add', { description: 'Adds two numbers', inputSchema: { a: z.number(), b: z.number() } },
    async ({ a, b }) => ({ content: [{ type: 'text', text: String(a + b) }], structuredContent: { sum: a + b } }));
  server.registerTool('slow', { description: 'Answers after a pause', inputSchema: { ms: z.number().int() } },
    async ({ ms }) => { await new Promise((r) => setTimeout(r, ms)); return { content: [{ type: 'text', text: `slept ${ms}` }] }; });
  server.registerTool('failing', { description: 'Always fails', inputSchema: {} },
    async () => { throw new Error('this tool always fails'); });
  return server;
}

function readBody(req) {
  return new Promise((resolve) => {
    let data = '';
    req.on('data', (c) => { data += c; });
    req.on('end', () => resolve(data ? JSON.parse(data) : undefined));
  });
}

const httpServer = http.createServer(async (req, res) => {
  if (req.url === '/stats') { res.end(JSON.stringify({ sessions: transports.size, calls })); return; }
  // Drops every session, as a restarted server would.
  if (req.url === '/forget') { transports.clear(); res.end('{}'); return; }
  if (!req.url.startsWith('/mcp')) { res.statusCode = 404; res.end(); return; }
  if (token && req.headers.authorization !== `Bearer ${token}`) { res.statusCode = 401; res.end('unauthorized'); return; }
  calls += 1;
  const body = req.method === 'POST' ? await readBody(req) : undefined;
  const sid = req.headers['mcp-session-id'];
  let transport = sid ? transports.get(sid) : undefined;
  if (!transport) {
    if (sid || !(req.method === 'POST' && isInitializeRequest(body))) {
      res.statusCode = sid ? 404 : 400;
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32000, message: 'No valid session' }, id: null }));
      return;
    }
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      enableJsonResponse: jsonOnly,
      onsessioninitialized: (id) => transports.set(id, transport),
    });
    transport.onclose = () => { if (transport.sessionId) transports.delete(transport.sessionId); };
    await makeServer().connect(transport);
  }
  await transport.handleRequest(req, res, body);
});

httpServer.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: httpServer.address().port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
