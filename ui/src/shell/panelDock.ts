/**
 * Panels that the layout creates once and keeps for the whole session, and
 * that a page shows in a slot of its own: the panel's container node is
 * moved, never re-created, so the panel keeps its state while the page that
 * shows it comes and goes.
 *
 * Invariants:
 * - A panel's container is in the slot that claimed it last and still
 *   holds its claim; with no claim it is in the hidden holder.
 * - A panel is active exactly while a slot holds it.
 */

export type MoveNode<N> = (node: N, into: N) => void;

export class PanelDock<N> {
  private holder: N | null = null;
  private readonly containers = new Map<string, N>();
  private readonly claims = new Map<string, N[]>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly move: MoveNode<N>) {}

  setHolder(holder: N | null): void {
    this.holder = holder;
    for (const id of this.containers.keys()) this.place(id);
  }

  /** The container of a held panel; the returned function forgets it. */
  register(id: string, container: N): () => void {
    this.containers.set(id, container);
    this.place(id);
    this.notify();
    return () => {
      if (this.containers.get(id) === container) this.containers.delete(id);
      this.notify();
    };
  }

  /** A slot asks for the panel; the returned function gives it back. */
  claim(id: string, slot: N): () => void {
    const slots = this.claims.get(id) ?? [];
    slots.push(slot);
    this.claims.set(id, slots);
    this.place(id);
    this.notify();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      const current = this.claims.get(id) ?? [];
      const index = current.lastIndexOf(slot);
      if (index >= 0) current.splice(index, 1);
      if (current.length === 0) this.claims.delete(id);
      this.place(id);
      this.notify();
    };
  }

  isActive(id: string): boolean {
    return (this.claims.get(id)?.length ?? 0) > 0;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private place(id: string): void {
    const container = this.containers.get(id);
    if (container === undefined) return;
    const slots = this.claims.get(id);
    const target = slots && slots.length > 0 ? slots[slots.length - 1] : this.holder;
    if (target !== undefined && target !== null) this.move(container, target);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
