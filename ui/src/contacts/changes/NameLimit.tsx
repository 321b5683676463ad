/**
 * The length of a contact name as the user types it: a counter under the
 * field ("12 / 128"), and, past the limit, a message that says how long the
 * name is; the form then sends nothing, so a name is never cut without a
 * word. Characters are counted as code points, as the backend counts them.
 */
import { arabicCount } from "../../components/plural";
import { formatCount } from "../../components/format";
import { useLanguage } from "../../shell/LanguageProvider";

export const NAME_LIMIT = 128;

export function nameLength(name: string): number {
  return [...name].length;
}

/** Whether the name fits the limit. */
export function nameFits(name: string, limit: number = NAME_LIMIT): boolean {
  return nameLength(name) <= limit;
}

/** The over-limit message for a name of `length` characters. */
export function nameTooLongText(language: "ar" | "en", length: number, limit: number = NAME_LIMIT): string {
  const n = formatCount(length) ?? String(length);
  const max = formatCount(limit) ?? String(limit);
  const characters = (count: number) => (count === 1 ? "character" : "characters");
  if (language === "en") return `This name is ${n} ${characters(length)} long. Use at most ${max} ${characters(limit)}; nothing was cut.`;
  const counted = arabicCount(length, { zero: `${n} حرف`, one: "حرف واحد", two: "حرفان", few: `${n} أحرف`, many: `${n} حرفًا`, other: `${n} حرف` });
  const most = arabicCount(limit, { zero: `${max} حرف`, one: "حرفًا واحدًا", two: "حرفين", few: `${max} أحرف`, many: `${max} حرفًا`, other: `${max} حرف` });
  return `طول هذا الاسم ${counted}. استخدم ${most} على الأكثر؛ لم يُقتطع منه شيء.`;
}

export function NameLimit({ id, name, limit = NAME_LIMIT }: { id: string; name: string; limit?: number }) {
  const { language } = useLanguage();
  const length = nameLength(name);
  const over = length > limit;
  return (
    <div className="flex items-start justify-between gap-3 text-xs" data-name-limit={over ? "over" : "within"}>
      <p id={`${id}-too-long`} role={over ? "alert" : undefined} className={over ? "text-danger" : "sr-only"}>
        {over ? nameTooLongText(language, length, limit) : ""}
      </p>
      <span className={`shrink-0 ${over ? "font-semibold text-danger" : "text-ink-muted"}`} data-name-counter="">
        <bdi dir="ltr">
          {formatCount(length)} / {formatCount(limit)}
        </bdi>
      </span>
    </div>
  );
}
