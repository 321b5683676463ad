/** A small turning ring beside a label while its work runs; hidden from
 * assistive technology, which reads the label or the busy region instead. */
export function Spinner({ size = "h-3.5 w-3.5", color = "border-accent" }: { size?: string; color?: string }) {
  return <span aria-hidden="true" className={`inline-block shrink-0 animate-spin rounded-full border-2 border-t-transparent ${size} ${color}`} />;
}
