// The yardstick for GET /health: Node.js's own http server, answering as the server does. Prints its port.
const http = require('http');

const body = JSON.stringify({status: 'ok'});
const server = http.createServer((request, response) => {
  response.writeHead(200, {'content-type': 'application/json', 'content-length': Buffer.byteLength(body)});
  response.end(body);
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
process.on('SIGTERM', () => server.close(() => process.exit(0)));
