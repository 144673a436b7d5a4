// How the signed-in user is named in the shell: avatar letter, name and "UID · id". A value the
// service did not return is shown as "—", never as an invented name.
import { MISSING } from '../core/format'
import type { SessionView } from '../core/types'

export function userName(session: SessionView | null | undefined): string {
  return typeof session?.username === 'string' && session.username !== '' ? session.username : MISSING
}

export function avatarLetter(session: SessionView | null | undefined): string {
  const name = userName(session)
  return name === MISSING ? MISSING : Array.from(name)[0].toUpperCase()
}

export function uidLabel(session: SessionView | null | undefined): string {
  return `UID · ${session?.id === undefined || session?.id === null ? MISSING : String(session.id)}`
}
