/** A counted text of the contacts area: its template with {n} replaced by
 * the number in its own isolated run (Latin digits, en-US grouping). */
import { Count } from "../components/Values";
import { fillNodes } from "../shell/texts";

export function Counted({ template, n }: { template: string; n: number }) {
  return <>{fillNodes(template, { n: <Count value={n} /> })}</>;
}
