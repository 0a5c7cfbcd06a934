// The stdio tool-server bridge: one request to a server program started for it.
import { invoke } from '$lib/host';

export class McpGateway {
  /**
   * The server's whole standard output. `env` adds variables to the program's
   * environment; without it the program inherits the back end's own.
   */
  jsonRpc(program: string, args: string[], requestJson: string, env?: Record<string, string> | null): Promise<string> {
    return invoke('mcp_jsonrpc', { program, args, requestJson, env: env ?? null });
  }
}

export const mcpGateway = new McpGateway();
