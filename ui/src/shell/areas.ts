/** The eight areas of the application with their names, in navigation order. */
import type { Area } from "./route";
import type { Dictionary } from "./texts";

export const AREA_NAMES: Dictionary<Record<Area, string>> = {
  ar: {
    overview: "نظرة عامة",
    transactions: "المعاملات",
    conflicts: "التعارضات",
    imports: "الاستيراد",
    contacts: "جهات الاتصال",
    accounts: "الحسابات",
    maintenance: "الصيانة",
    security: "الأمان",
  },
  en: {
    overview: "Overview",
    transactions: "Transactions",
    conflicts: "Conflicts",
    imports: "Imports",
    contacts: "Contacts",
    accounts: "Accounts",
    maintenance: "Maintenance",
    security: "Security",
  },
};
