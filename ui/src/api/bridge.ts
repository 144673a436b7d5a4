// The local bridge's health result as the `bridge_health` command returns it, as far as the
// page reads it.
import { flag, record, text } from './fields'

export interface BridgeHealth {
  version: string | null
  simulation: boolean | null
  driver: string | null
  liveTrading: boolean | null
  realFunds: boolean | null
  launch: string | null
}

export function parseBridgeHealth(answer: unknown): BridgeHealth | null {
  return record(answer, (entry) => ({
    version: text(entry.version),
    simulation: flag(entry.simulation),
    driver: text(entry.driver),
    liveTrading: flag(entry.liveTrading),
    realFunds: flag(entry.realFunds),
    launch: text(entry.launch),
  }))
}
