// Idle connections of a test server stay open until the client or the
// server's close() ends them. With Node's default the server times them out
// after five seconds, and could close one just as a client sends its next
// request on it: that request then fails with a reset. On a busy machine the
// client's own expiry of an idle connection comes late, and so it happens.
/** @param {import('node:http').Server} server */
export function keepIdleConnections(server) {
  server.keepAliveTimeout = 0;
  return server;
}
