// The local bridge check and its result, owned by the root shell: the top bar's terminal label
// and the connection wizard read the same result, which outlives the desk that ran the check, so
// leaving the desk and coming back shows the same state in both, and the label always settles
// when the check ends.
import { computed, inject, ref, type InjectionKey } from 'vue'
import { readBridgeHealth } from '../api/client'
import type { BridgeHealth } from '../api/bridge'
import { BRIDGE_UNCONFIRMED, TERMINAL_CHECKING, isBridgeConfirmed, terminalLabel } from '../core/connection_wizard'

export const TERMINAL_UNCHECKED = '未检测'

export function useBridgeCheck() {
  const result = ref<BridgeHealth | null>(null)
  const checked = ref(false)
  const checking = ref(false)
  const label = ref(TERMINAL_UNCHECKED)
  const confirmed = computed(() => isBridgeConfirmed(result.value))
  // Counts checks so that one that a reset made stale leaves neither its result nor its label.
  let checks = 0

  /** Runs one check; fails with its reason unless the bridge is confirmed. */
  async function check(): Promise<void> {
    const mine = ++checks
    result.value = null
    checked.value = true
    checking.value = true
    label.value = TERMINAL_CHECKING
    try {
      const health = await readBridgeHealth()
      if (mine !== checks) return
      result.value = health
      if (!isBridgeConfirmed(health)) throw new Error(BRIDGE_UNCONFIRMED)
    } finally {
      if (mine === checks) {
        checking.value = false
        label.value = terminalLabel(result.value)
      }
    }
  }

  /** Forgets the result, as at start-up: the shell resets on a sign-out or an expired session. */
  function reset() {
    checks++
    result.value = null
    checked.value = false
    checking.value = false
    label.value = TERMINAL_UNCHECKED
  }

  return { result, checked, checking, label, confirmed, check, reset }
}

export type BridgeCheck = ReturnType<typeof useBridgeCheck>

export const BRIDGE_CHECK_KEY: InjectionKey<BridgeCheck> = Symbol('kelo-bridge-check')

/** The bridge check of the shell the component lives in. */
export function useShellBridgeCheck(): BridgeCheck {
  const check = inject(BRIDGE_CHECK_KEY, null)
  if (!check) throw new Error('the bridge check is provided by the root shell')
  return check
}
