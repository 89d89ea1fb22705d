import type { HostApi } from "./shell-bridge";

declare global {
  interface Window {
    tervo: HostApi;
  }
}

export type { HostApi };
