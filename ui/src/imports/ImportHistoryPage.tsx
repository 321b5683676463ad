/** The import history under the imports area's header; its list is not
 * built yet, so the page shows its heading only. */
import { ImportsFrame } from "./ImportsPage";
import { useImportTexts } from "./texts";
import type { PageProps } from "../shell/pages";

export function ImportHistoryPage(_: PageProps) {
  const t = useImportTexts();
  return <ImportsFrame current="history" title={t.historyLink} />;
}
