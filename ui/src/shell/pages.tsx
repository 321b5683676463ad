/**
 * The page registry: every area's pages and sub-routes in one table. The
 * layout shows the page of the longest sub-route that matches the route's
 * segments; each area has an empty pattern, so every route shows a page.
 * Sub-routes of one area that give the same page keep that page mounted
 * while the route moves between them.
 */
import type { ComponentType } from "react";
import { AccountsPage } from "../accounts/AccountsPage";
import { ConflictsPage } from "../conflicts/ConflictsPage";
import { ChangeFlowTestPage } from "../contacts/changes/ChangeFlowTestPage";
import { ContactsPage } from "../contacts/ContactsPage";
import { ImportHistoryPage } from "../imports/ImportHistoryPage";
import { ImportsPage } from "../imports/ImportsPage";
import { MaintenancePage } from "../maintenance/MaintenancePage";
import { OverviewPage } from "../overview/OverviewPage";
import { EmptyPage } from "../pages/EmptyPage";
import { SecurityPage } from "../pages/SecurityPage";
import { TransactionsPage } from "../transactions/TransactionsPage";
import { PathMatch, pickRoute } from "./pageMatch";
import type { Area, Route } from "./route";

export interface PageProps {
  route: Route;
  /** The named segments of the sub-route, e.g. accountId. */
  params: Readonly<Record<string, string>>;
  /** The segments after the sub-route's own. */
  rest: readonly string[];
}

export interface PageEntry {
  path: readonly string[];
  page: ComponentType<PageProps>;
}

export const PAGES: Readonly<Record<Area, readonly PageEntry[]>> = {
  overview: [{ path: [], page: OverviewPage }],
  transactions: [{ path: [], page: TransactionsPage }],
  conflicts: [
    { path: [], page: ConflictsPage },
    { path: [":key"], page: ConflictsPage },
  ],
  imports: [
    { path: [], page: ImportsPage },
    { path: ["history"], page: ImportHistoryPage },
    { path: ["history", ":importId"], page: ImportHistoryPage },
  ],
  contacts: [
    { path: [], page: ContactsPage },
    // The browser tests' page of the contact change flow (see the page);
    // before the contact's route, which its segment would match too.
    { path: ["change-test"], page: ChangeFlowTestPage },
    { path: [":contactId"], page: ContactsPage },
  ],
  accounts: [
    { path: [], page: AccountsPage },
    { path: [":accountId"], page: AccountsPage },
  ],
  maintenance: [{ path: [], page: MaintenancePage }],
  security: [{ path: [], page: SecurityPage }],
};

export function pageFor(route: Route, registry: Readonly<Record<Area, readonly PageEntry[]>> = PAGES): PathMatch<PageEntry> {
  return pickRoute(registry[route.area], route.segments) ?? { entry: { path: [], page: EmptyPage }, params: {}, rest: route.segments };
}
