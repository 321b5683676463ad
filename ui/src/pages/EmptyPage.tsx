/** The page of an area whose screens are not built yet: its heading only. */
import { AREA_NAMES } from "../shell/areas";
import type { PageProps } from "../shell/pages";
import { useTexts } from "../shell/texts";

export function EmptyPage({ route }: PageProps) {
  const names = useTexts(AREA_NAMES);
  return (
    <div className="px-8 py-6" data-page={route.area}>
      <h1 className="text-2xl font-bold">{names[route.area]}</h1>
    </div>
  );
}
