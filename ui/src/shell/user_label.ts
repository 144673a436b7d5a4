// How the signed-in user is named in the shell: avatar letter, name and "UID · id". A value the
// service did not return is shown as "—", never as an invented name.
import type { SessionView } from '../api/session'
import { MISSING, display } from '../core/format'

export function userName(session: SessionView | null | undefined): string {
  return display(session?.username)
}

export function avatarLetter(session: SessionView | null | undefined): string {
  const name = userName(session)
  return name === MISSING ? MISSING : Array.from(name)[0].toUpperCase()
}

export function uidLabel(session: SessionView | null | undefined): string {
  return `UID · ${display(session?.id)}`
}
