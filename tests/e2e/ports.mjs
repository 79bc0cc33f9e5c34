// Ports for the programs a test starts, so that it does not depend on what
// else runs on the machine (another test, a copy of the program in use).
import net from "node:net";

// A port that is free now; a server that tries it and the nine after it stays
// below the top of the range.
export function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(Math.min(port, 65000)));
    });
  });
}

// The program's environment variables for a single-instance port of the
// test's own and a phone server on any free port.
export async function programPorts() {
  return { QUORVEL_TEST_INSTANCE_PORT: String(await freePort()), QUORVEL_TEST_PHONE_PORT: "0" };
}
