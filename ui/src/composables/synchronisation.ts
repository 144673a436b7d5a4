// The shell's picture of the service: its environment record, the user overview and the trading
// workspace, refreshed every 15 s while a session is held, after sign-in, on the refresh button
// and when a view asks. A run never overlaps another, and each step checks that the session it
// started with is still the current one before it keeps anything, so a sign-out or a new sign-in
// during a request leaves no stale data behind.
import { computed, onBeforeUnmount, onMounted, ref, shallowRef, type ComputedRef, type Ref } from 'vue'
import { getHealth, type ServiceEnvironment } from '../api/auth'
import { errorMessageOf } from '../api/errors'
import type { SessionView } from '../api/session'
import { getWorkspace, type Workspace } from '../api/trading'
import { getOverview, type UserOverview } from '../api/users'
import { keepUnchanged } from '../core/keep_unchanged'
import { isSimulationEnvironment, parseInstant } from '../core/validators'
import type { Clock } from './clock'
import type { Notices } from './notices'

const SYNC_INTERVAL_MS = 15000

export const NOT_SIMULATION = '服务端没有确认模拟环境；所有业务变更已锁定。'
export const SERVICE_UNAVAILABLE = '模拟服务不可用。'
export const SERVER_TIME_UNCONFIRMED = '无法确认服务器时间。'
export const SYNC_FAILED = '同步失败。'

export interface SynchronisationLinks {
  session: Ref<SessionView | null>
  sessionExpired: ComputedRef<boolean>
  clock: Clock
  notices: Notices
  /** An expired session without open groups ends here. */
  signOut(): Promise<void>
  /** An expired session with open groups: the user is taken to the desk unless the records are shown. */
  keepToOldPositions(): void
}

export function useSynchronisation(links: SynchronisationLinks) {
  const environment = shallowRef<ServiceEnvironment | null>(null)
  const overview = shallowRef<UserOverview | null>(null)
  const workspace = shallowRef<Workspace | null>(null)
  const syncing = ref(false)
  const healthy = computed(() => isSimulationEnvironment(environment.value))

  /** Reads "/health"; a service that is not the simulation environment is announced. */
  async function healthCheck(): Promise<boolean> {
    try {
      environment.value = await getHealth()
    } catch {
      environment.value = null
      return false
    }
    if (!isSimulationEnvironment(environment.value)) {
      links.notices.show(NOT_SIMULATION, 'warning')
      return false
    }
    return true
  }

  function forget() {
    overview.value = null
    workspace.value = null
  }

  async function synchronise(): Promise<void> {
    if (syncing.value || !links.session.value) return
    syncing.value = true
    const run = links.session.value
    try {
      if (!(await healthCheck())) throw new Error(SERVICE_UNAVAILABLE)
      const answer = await getOverview()
      if (links.session.value !== run) return
      const serverTime = parseInstant(answer?.serverTime)
      if (!answer || !Number.isFinite(serverTime)) throw new Error(SERVER_TIME_UNCONFIRMED)
      links.clock.setServerTime(serverTime)
      overview.value = keepUnchanged(overview.value, answer)
      if (links.sessionExpired.value && answer.openGroups === 0) {
        await links.signOut()
        return
      }
      if (links.sessionExpired.value) links.keepToOldPositions()
      const snapshot = await getWorkspace()
      if (links.session.value === run) workspace.value = keepUnchanged(workspace.value, snapshot)
    } catch (failure) {
      if (links.session.value === run) {
        forget()
        links.notices.show(errorMessageOf(failure, SYNC_FAILED), 'error')
      }
    } finally {
      syncing.value = false
      // A sign-in while an older run was busy would otherwise wait for the next timer tick with
      // no overview at all.
      if (links.session.value && links.session.value !== run) void synchronise()
    }
  }

  let timer: ReturnType<typeof setInterval> | undefined

  onMounted(() => {
    timer = setInterval(() => {
      if (links.session.value) void synchronise()
    }, SYNC_INTERVAL_MS)
  })

  onBeforeUnmount(() => clearInterval(timer))

  return { environment, overview, workspace, syncing, healthy, healthCheck, synchronise, forget }
}
