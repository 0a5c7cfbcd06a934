// The native tool executor and the window and screen commands.
import { invoke } from '$lib/host';

export interface NativeToolDefinition {
  name: string;
  description: string;
  inputSchema: Record<string, unknown>;
}

export interface NativeToolCatalog {
  os: string;
  tools: NativeToolDefinition[];
}

/** What the document tools answer: `_content` is the whole extracted text. */
export interface DocumentToolResult {
  _content: string;
  _display: string;
  _filename: string;
}

/** A tool's answer: Markdown or Base64 text for most tools, an object for a few. */
export type NativeToolResult = string | DocumentToolResult | Record<string, unknown>;

export type ActiveWindow = { active: boolean; title: string } | { error: string };

export interface OsInfo {
  os: string;
}

export class NativeToolsGateway {
  getTools(): Promise<NativeToolCatalog> {
    return invoke('get_native_tools', {});
  }

  /** The arguments travel as JSON text, which the back end parses itself. */
  execute(toolName: string, args: unknown): Promise<NativeToolResult> {
    return invoke('execute_native_tool', { toolName, argsJson: JSON.stringify(args) });
  }

  getActiveWindow(): Promise<ActiveWindow> {
    return invoke('get_active_window', {});
  }

  getLastActiveWindow(): Promise<ActiveWindow> {
    return invoke('get_last_active_window', {});
  }

  /** A PNG data URI of the first monitor. */
  captureScreenshot(): Promise<string> {
    return invoke('capture_screenshot', {});
  }

  getOsInfo(): Promise<OsInfo> {
    return invoke('get_os_info', {});
  }
}

export const nativeToolsGateway = new NativeToolsGateway();
