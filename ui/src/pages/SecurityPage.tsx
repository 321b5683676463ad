/**
 * The security area: a page header, a tab strip (password, backup) taken
 * from the route's first segment, and the tab's sections.
 */
import { AREA_NAMES } from "../shell/areas";
import { buildRoute } from "../shell/route";
import { useRouter } from "../shell/RouterProvider";
import { useTexts } from "../shell/texts";
import { BackupTab } from "./security/BackupTab";
import { securityTab, SecurityTab } from "./security/logic";
import { PasswordTab } from "./security/PasswordTab";
import { securityPageTexts } from "./security/texts";

export function SecurityPage() {
  const names = useTexts(AREA_NAMES);
  const t = useTexts(securityPageTexts);
  const { route, navigate } = useRouter();
  const tab = securityTab(route.segments);
  const tabs: [SecurityTab, string][] = [
    ["password", t.tabPassword],
    ["backup", t.tabBackup],
  ];
  return (
    <div className="space-y-6 px-8 py-6" data-page="security">
      <h1 className="text-2xl font-bold">{names.security}</h1>
      <nav aria-label={t.tabs} className="flex gap-1 border-b border-line">
        {tabs.map(([name, label]) => (
          <a
            key={name}
            href={buildRoute("security", [name])}
            aria-current={tab === name ? "page" : undefined}
            data-tab={name}
            onClick={(event) => {
              event.preventDefault();
              navigate("security", [name]);
            }}
            className={`-mb-px border-b-2 px-4 py-2 text-sm font-medium ${tab === name ? "border-accent text-accent" : "border-transparent text-ink-muted hover:text-ink"}`}
          >
            {label}
          </a>
        ))}
      </nav>
      {tab === "password" ? <PasswordTab /> : <BackupTab />}
    </div>
  );
}
