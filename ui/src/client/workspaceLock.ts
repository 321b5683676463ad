/**
 * A lock this page did not start (another window's, the idle lock, a
 * `security_lock` sent from elsewhere) shows only as WORKSPACE_LOCKED answers
 * to the page's commands. Every command answer passes here: the first such
 * answer tells the listeners (the security provider, which reads the state
 * again and so takes the page back to the unlock screen), and whether a
 * review was cut short is remembered, so that after the unlock the page can
 * say that nothing of it was saved: a review still waiting for its
 * confirmation, or one whose confirmation itself was refused for the lock
 * (a confirmation already under way may have been saved: a later poll's
 * refusal does not count it).
 */

export type LockListener = (interruptedReviews: number) => void;

/** The commands that confirm a reviewed change: refused for the lock, they
 * saved nothing. */
const WRITES = /_confirm$|^instant_sale_approve$|^instant_sale_revoke$/;

const listeners = new Set<LockListener>();
let openReviews = 0;

/** Registers a listener for a lock seen in a command's answer. */
export function onWorkspaceLocked(listener: LockListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Marks a review as open (a change shown for confirmation, not yet
 * confirmed); the returned call marks it closed. */
export function openReview(): () => void {
  openReviews += 1;
  let live = true;
  return () => {
    if (!live) return;
    live = false;
    openReviews -= 1;
  };
}

export function isLockedAnswer(failure: unknown): boolean {
  return typeof failure === "object" && failure !== null && (failure as { code?: unknown }).code === "WORKSPACE_LOCKED";
}

/** Tells the listeners when `failure`, the answer of `command`, is a
 * WORKSPACE_LOCKED answer. */
export function noticeLockedAnswer(failure: unknown, command = ""): void {
  if (!isLockedAnswer(failure)) return;
  // A confirmation refused for the lock saved nothing, whether or not its
  // review is still on screen when the answer comes.
  const interrupted = openReviews + (WRITES.test(command) ? 1 : 0);
  for (const listener of [...listeners]) listener(interrupted);
}
