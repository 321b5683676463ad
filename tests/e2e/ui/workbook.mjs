// Statement workbooks for the browser tests, written here so a test can
// import as many records as it needs: one worksheet of inline strings with
// the statement's title row, its Arabic column titles and clean "Pay to
// merchant" records of one account whose balances form one chain, packed
// into a deflated ZIP archive.
import * as zlib from "node:zlib";

// Column titles A to AK, in the order the statement gives them.
const TITLES = [
  "رقم الحركة", "تاريخ الحركة", "نوع الحركة", "وكيل/تاجر", "مبلغ الحركة", "المبلغ الكلي", "العملة", "الرصيد قبل",
  "الرصيد بعد", "عمولة الوكيل الرئيسي", "عمولة الوكيل الرئيسي المباشرة", "عمولة نقطة البيع", "عمولة نقطة البيع المباشرة",
  "الوكيل الرئيسي", "بيانات المرسل", "تفاصيل المرسل", "بيانات المستقبل", "تفاصيل المستقبل", "رقم هوية المستفيد",
  "رقم حساب المرسل", "اسم المرسل", "بنك المرسل", "رقم حساب المستقبل", "اسم المستقبل", "بنك المستقبل",
  "رقم جوال نقطة البيع", "اسم نقطة البيع", "نوع الحساب", "رسوم الحركة", "رقم الفاتورة", "رقم الجوال", "الرقم المرجعي",
  "اسم الجهاز/المستخدم", "مدين/دائن", "حركة معكوسة", "تاريخ عكس الحركة", "ملاحظات",
];

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

// The ZIP checksum of `bytes`: zlib's own where node has it (a byte loop
// here cost a second and a half of a 100,000-record statement's writing).
function crc32(bytes) {
  if (typeof zlib.crc32 === "function") return zlib.crc32(bytes) >>> 0;
  let crc = 0xffffffff;
  for (const byte of bytes) crc = CRC_TABLE[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

/** A ZIP archive of [name, text] entries, each deflated. */
function zip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of entries) {
    const data = Buffer.from(text, "utf8");
    const packed = zlib.deflateRawSync(data);
    const fileName = Buffer.from(name, "utf8");
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // UTF-8 names
    local.writeUInt16LE(8, 8);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(packed.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(fileName.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt16LE(8, 10);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(packed.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(fileName.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, fileName, packed);
    centrals.push(central, fileName);
    offset += local.length + fileName.length + packed.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

const escape = (text) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

function column(index) {
  let name = "";
  for (let n = index; n > 0; n = Math.floor((n - 1) / 26)) name = String.fromCharCode(65 + ((n - 1) % 26)) + name;
  return name;
}

function row(number, cells) {
  const xml = Object.entries(cells)
    .map(([index, value]) => `<c r="${column(Number(index))}${number}" t="inlineStr"><is><t>${escape(String(value))}</t></is></c>`)
    .join("");
  return `<row r="${number}">${xml}</row>`;
}

const pad = (n) => String(n).padStart(2, "0");

/** The cells (column number to text) of `count` clean records of the
 * account `account`, one minute apart from 1 March 2024 08:00 plus `minute`
 * minutes, numbered from `first`, each moving the balance up by 20.00 from
 * `opening`. A test may change any record's cells before writing them. */
export function statementRecords(count, { account = "ACC-1", first = 4100001, opening = 100, minute = 0 } = {}) {
  const start = Date.UTC(2024, 2, 1, 8, 0) + minute * 60000;
  const records = [];
  for (let k = 0; k < count; k += 1) {
    const at = new Date(start + k * 60000);
    const when = `${pad(at.getUTCDate())}/${pad(at.getUTCMonth() + 1)}/${at.getUTCFullYear()} ${pad(at.getUTCHours())}:${pad(at.getUTCMinutes())}`;
    const before = opening + 20 * k;
    records.push({
      1: String(first + k), 2: when, 3: "Pay to merchant", 4: account, 5: "20.00", 6: "20.00", 7: "ILS",
      8: `${before}.00`, 9: `${before + 20}.00`, 15: "0521234567", 16: "0521234567", 17: "q", 18: "r",
      26: "z", 27: "aa", 28: "تاجر", 33: "ag", 34: "دائن",
    });
  }
  return records;
}

/** The workbook of `records` (cell maps; null writes an empty row) under
 * the statement's title row and column titles. */
export function workbookOf(records) {
  const rows = [row(1, { 1: "كشف حساب المحفظة" }), row(2, Object.fromEntries(TITLES.map((title, i) => [i + 1, title])))];
  records.forEach((cells, index) => rows.push(row(3 + index, cells ?? {})));
  const main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const relationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  return zip([
    [
      "[Content_Types].xml",
      `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>`,
    ],
    [
      "_rels/.rels",
      `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${relationships}/officeDocument" Target="xl/workbook.xml"/></Relationships>`,
    ],
    [
      "xl/workbook.xml",
      `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><workbook xmlns="${main}" xmlns:r="${relationships}"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>`,
    ],
    [
      "xl/_rels/workbook.xml.rels",
      `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${relationships}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>`,
    ],
    ["xl/worksheets/sheet1.xml", `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="${main}"><sheetData>${rows.join("")}</sheetData></worksheet>`],
  ]);
}

/** The workbook of `count` records of the account `account`, one minute
 * apart from 1 March 2024 08:00, each moving the balance up by 20.00. */
export function statementWorkbook(count, account = "ACC-1") {
  return workbookOf(statementRecords(count, { account }));
}

/** Imports the statement at `path` through the backend's commands, as the
 * import screens would: start with the scripted dialog's answer, wait for
 * the preview, acknowledge what it asks for, confirm, close. */
export function importStatement(session, path) {
  return importFile(session, path, "transactions", "import_confirm");
}

/** Imports the statement at `path` of an account that replaces the current
 * one, confirming the replacement as the review's question would. */
export function importStatementReplacing(session, path) {
  return importFile(session, path, "transactions", "import_confirm", true);
}

/** Imports the contact file (vCard) at `path` the same way. */
export function importContacts(session, path) {
  return importFile(session, path, "contacts", "import_contacts_confirm");
}

async function importFile(session, path, kind, confirm, replacing = false) {
  const ok = (envelope, what) => {
    if (!envelope || !("ok" in envelope)) throw new Error(`${what}: ${JSON.stringify(envelope)}`);
    return envelope.ok;
  };
  // The page's own reads may hold the workspace for a moment: each call is
  // sent again while it answers WORKSPACE_BUSY.
  const call = (name, args) => session.callWhenFree(name, args);
  await session.queueDialog({ path });
  const { attempt_handle: attemptHandle } = ok(await call("import_start", { kind }), "import_start");
  let status;
  const until = Date.now() + 180000;
  do {
    status = ok(await call("import_status", { attemptHandle }), "import_status");
    if (status.state === "failed") throw new Error(`the import failed: ${JSON.stringify(status)}`);
    if (status.state !== "preview") await new Promise((resolve) => setTimeout(resolve, 100));
  } while (status.state !== "preview" && Date.now() < until);
  const handles = { attemptHandle, previewHandle: status.preview_handle };
  const acks = ok(await call("import_ack_state", handles), "import_ack_state");
  for (const code of acks.required) ok(await call("import_acknowledge", { ...handles, code }), "import_acknowledge");
  let confirmArgs = handles;
  if (replacing) {
    const check = ok(await call("import_txn_confirmation", handles), "import_txn_confirmation").account_check;
    if (check?.kind !== "Replace") throw new Error(`no account replacement to confirm: ${JSON.stringify(check)}`);
    confirmArgs = { ...handles, accountTransitionAck: { kind: "Replace", head_activation_id: check.head_activation_id, incoming_raw_d: check.incoming_raw_d } };
  }
  const committed = ok(await call(confirm, confirmArgs), confirm);
  ok(await call("import_close_attempt", { attemptHandle }), "import_close_attempt");
  return committed;
}

/** A vCard 2.1 file of [name, phone] cards, as a phone exports them. */
export function contactsFile(cards) {
  return cards.map(([name, phone]) => ["BEGIN:VCARD", "VERSION:2.1", `FN;CHARSET=UTF-8:${name}`, `TEL;CELL:${phone}`, "END:VCARD"].join("\r\n")).join("\r\n") + "\r\n";
}

/** The statement record `record` paid from `phone` (its sender columns O
 * and P). */
export const sender = (record, phone) => Object.assign(record, { 15: phone, 16: phone });
