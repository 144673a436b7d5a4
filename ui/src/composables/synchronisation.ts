// The shell's picture of the service: its environment record, the user overview and the trading
// workspace, refreshed every 15 s while a session is held, after sign-in, on the refresh button
// and when a view asks. A run never overlaps another, and each step checks that the session it
// started with is still the current one before it keeps anything, so a sign-out or a new sign-in
// during a request leaves no stale data behind. A failed run drops the overview and the workspace
// but keeps what failed and the last snapshot the service confirmed with its time, so that the desk
// can say since when its data is unknown and still offer to stop and close what was running.
import { computed, onBeforeUnmount, onMounted, ref, shallowRef, type ComputedRef, type Ref } from 'vue'
import { getHealth, type ServiceEnvironment } from '../api/auth'
import { errorMessageOf } from '../api/errors'
import type { SessionView } from '../api/session'
import { getWorkspace, type Workspace } from '../api/trading'
import { getOverview, type UserOverview } from '../api/users'
import type { ConfirmedDesk } from '../core/desk_state'
import { keepUnchanged } from '../core/keep_unchanged'
import { isSimulationEnvironment, parseInstant } from '../core/validators'
import type { Clock } from './clock'
import type { Notices } from './notices'

const SYNC_INTERVAL_MS = 15000

export const NOT_SIMULATION = '服务端没有确认模拟环境；所有业务变更已锁定。'
export const SERVICE_UNAVAILABLE = '模拟服务不可用。'
export const SERVER_TIME_UNCONFIRMED = '无法确认服务器时间。'
export const SYNC_FAILED = '同步失败。'
export const WORKSPACE_UNREADABLE = '服务返回了无法识别的响应格式'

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
  const lastConfirmed = shallowRef<ConfirmedDesk | null>(null)
  /** The failure of the newest run, until a run succeeds. */
  const failure = ref<string | null>(null)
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

  /** Forgets everything the service said to this session, as a sign-out or a reset does. */
  function forget() {
    overview.value = null
    workspace.value = null
    lastConfirmed.value = null
    failure.value = null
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
      if (links.session.value !== run) return
      if (!snapshot) throw new Error(WORKSPACE_UNREADABLE)
      workspace.value = keepUnchanged(workspace.value, snapshot)
      lastConfirmed.value = { workspace: workspace.value, at: links.clock.read() }
      failure.value = null
    } catch (thrown) {
      if (links.session.value === run) {
        overview.value = null
        workspace.value = null
        failure.value = errorMessageOf(thrown, SYNC_FAILED)
        links.notices.show(failure.value, 'error')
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

  return { environment, overview, workspace, lastConfirmed, failure, syncing, healthy, healthCheck, synchronise, forget }
}
