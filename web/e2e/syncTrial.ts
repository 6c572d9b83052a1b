// One random synchronisation trial: a few signed-in clients of the demo organisation edit rows at
// random while their links are cut or go dead and their pages freeze or go offline, all drawn from
// one seed. At the end every client must hold exactly PostgreSQL's rows, and every write a client
// made must have reached PostgreSQL or have been shown to its user in an upload notice.
import type { BrowserContext, CDPSession, Page } from 'playwright-core';
import { skewClock } from './clockSkew';
import { startLinkProxy, type LinkProxy } from './linkProxy';
import { differences } from './sameAsServer';
import type { StandIn } from './standIn';
import { DEMO_ORG, hasSynced, openPage } from './syncPages';

/** A seeded generator of numbers in [0, 1): the same seed draws the same trial. */
export function randomFrom(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

type Op = 'PUT' | 'PATCH' | 'DELETE';

/** The tables the trials edit; `mark` is the column each write sets to a value of its own. */
const TABLES = {
  file_nodes: {
    columns: 'id, name, parent_id, type',
    serverColumns: 'id, name, parent_id, type',
    mark: 'name',
    insert: `INSERT INTO file_nodes (id, org_id, name, parent_id, type, created_at, updated_at, version, droppable)
             VALUES (?, ?, ?, NULL, 'folder', '2024-01-01', '2024-01-01', 1, 0)`,
    update: 'UPDATE file_nodes SET name = ?, parent_id = ? WHERE id = ?',
  },
  sample_group_metadata: {
    columns: 'id, human_readable_sample_id, notes, excluded',
    serverColumns: 'id, human_readable_sample_id, notes, excluded::int AS excluded',
    mark: 'notes',
    insert: `INSERT INTO sample_group_metadata (id, org_id, notes, human_readable_sample_id, loc_id, collection_date, created_at, updated_at, excluded, penguin_present)
             VALUES (?, ?, ?, 'S-' || ?, '3a6c1f52-0d44-4d8e-9a0e-5b0a8f1e2c01', '2024-01-01', '2024-01-01', '2024-01-01', 0, 0)`,
    update: 'UPDATE sample_group_metadata SET notes = ?, excluded = ? WHERE id = ?',
  },
} as const;
type Table = keyof typeof TABLES;
const TABLE_NAMES = Object.keys(TABLES) as Table[];

interface Write {
  client: number;
  table: Table;
  op: Op;
  id: string;
  mark: string | null;
}

interface Client {
  index: number;
  email: string;
  role: string;
  /** How far the page's clock is off the true one. */
  clockOffsetMs: number;
  context: BrowserContext;
  page: Page;
  cdp: CDPSession;
  links: LinkProxy[];
  /** Step at which a frozen page wakes, or an offline page connects again. */
  frozenUntil: number;
  offlineUntil: number;
}

/** What a trial's clients were told: every notice seen, by client and notice id. */
type Notice = { id: number; kind: string; message: string; changes: readonly { table: string; op: Op; count: number }[] };

export interface TrialResult {
  seed: number;
  clients: string[];
  writes: number;
  notices: number;
  /** Empty when the trial ended equal to PostgreSQL with no write lost. */
  problems: string[];
  /** What happened, in order, for rerunning a failed trial by its seed. */
  events: string[];
}

const STEPS = 30;
const SETTLE_MS = 150_000;
/** Clocks a client may have: two hours behind, true, two hours ahead (the stand-in's tokens last two minutes). */
const CLOCK_OFFSETS = [-2 * 3600_000, 0, 0, 2 * 3600_000];

/**
 * Every trial's page reaches the stand-in only through relays of its own, so that its links can
 * be cut or go dead without touching the other clients'.
 */
async function openClient(standIn: StandIn, index: number, email: string, clockOffsetMs: number): Promise<Client> {
  const context = await standIn.browser.newContext();
  await skewClock(context, clockOffsetMs);
  const links = new Map<string, LinkProxy>();
  for (const target of [standIn.apiUrl, ...standIn.syncUrls]) links.set(new URL(target).origin, await startLinkProxy(target));
  await context.route(
    (url) => links.has(url.origin),
    (route) => {
      const url = new URL(route.request().url());
      url.host = new URL(links.get(url.origin)!.url).host;
      return route.continue({ url: url.toString() });
    },
  );
  const page = await openPage(standIn, context);
  const error = await page.evaluate(([e, p]) => window.harness.signIn(e, p), [email, standIn.seedPassword]);
  if (error) throw new Error(`${email}: ${error}`);
  await hasSynced(page, 120_000);
  const cdp = await context.newCDPSession(page);
  const role = email.split('@')[0];
  return { index, email, role, clockOffsetMs, context, page, cdp, links: [...links.values()], frozenUntil: -1, offlineUntil: -1 };
}

/** An audit of every row PostgreSQL wrote in the edited tables, whoever wrote it. */
export async function installAudit(standIn: StandIn): Promise<void> {
  const sql = [
    'CREATE TABLE IF NOT EXISTS trial_audit (seq bigserial PRIMARY KEY, tbl text, op text, id text, mark text)',
    `CREATE OR REPLACE FUNCTION trial_audit() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = public AS $$
     BEGIN
       IF TG_OP = 'DELETE' THEN
         INSERT INTO trial_audit (tbl, op, id) VALUES (TG_TABLE_NAME, TG_OP, OLD.id);
       ELSE
         INSERT INTO trial_audit (tbl, op, id, mark) VALUES (TG_TABLE_NAME, TG_OP, NEW.id, to_jsonb(NEW) ->> TG_ARGV[0]);
       END IF;
       RETURN NULL;
     END $$`,
    ...TABLE_NAMES.flatMap((table) => [
      `DROP TRIGGER IF EXISTS trial_audit ON ${table}`,
      `CREATE TRIGGER trial_audit AFTER INSERT OR UPDATE OR DELETE ON ${table} FOR EACH ROW EXECUTE FUNCTION trial_audit('${TABLES[table].mark}')`,
    ]),
  ];
  for (const statement of sql) await standIn.pool.query(statement);
}

async function clearRows(standIn: StandIn): Promise<void> {
  for (const table of TABLE_NAMES) await standIn.pool.query(`DELETE FROM ${table} WHERE org_id = $1`, [DEMO_ORG]);
  await standIn.pool.query('TRUNCATE trial_audit');
}

const exec = (page: Page, sql: string, params: unknown[]) => page.evaluate(([s, p]) => window.harness.exec(s as string, p as never[]), [sql, params] as const);
const localIds = async (page: Page, table: Table) =>
  ((await page.evaluate((s) => window.harness.query(s), `SELECT id FROM ${table} ORDER BY id`)) as { id: string }[]).map((r) => r.id);

export async function runTrial(standIn: StandIn, seed: number, emails: string[]): Promise<TrialResult> {
  // When each client writes, loses its link or freezes comes from one generator, what it writes
  // from another: a seed run again gives the same schedule, whatever rows the timing left.
  const schedule = randomFrom(seed);
  const content = randomFrom(seed ^ 0x5bd1e995);
  const pickFrom = <T>(random: () => number, list: readonly T[]): T => list[Math.floor(random() * list.length)];
  const events: string[] = [];
  const note = (line: string) => {
    events.push(line);
    if (process.env.SYNC_TRIAL_LOG) console.log(`[${seed}] ${line}`);
  };
  const writes: Write[] = [];
  const seen = new Map<string, Notice & { client: number }>();
  let counter = 0;
  await clearRows(standIn);
  const offsets = emails.map(() => pickFrom(schedule, CLOCK_OFFSETS));
  const clients = await Promise.all(emails.map((email, i) => openClient(standIn, i, email, offsets[i])));
  note(`signed in: ${clients.map((c) => `${c.role} (clock ${c.clockOffsetMs / 3600_000} h)`).join(', ')}`);
  const awake = (c: Client, step: number) => c.frozenUntil < step;

  /** Reads a client's notices into `seen`; refused uploads are sent again or discarded at random. */
  const resolveNotices = async (client: Client, resendChance: number) => {
    const notices = (await client.page.evaluate(() => window.harness.notices())) as Notice[];
    for (const notice of notices) {
      seen.set(`${client.index}:${notice.id}`, { ...notice, client: client.index });
      if (notice.kind !== 'refused') continue;
      const resend = content() < resendChance;
      note(`${client.role}: ${resend ? 'send again' : 'discard'} notice ${notice.id} ${JSON.stringify(notice.changes)}: ${notice.message}`);
      await client.page
        .evaluate(([id, again]) => (again ? window.harness.resend(id) : window.harness.discard(id)), [notice.id, resend] as const)
        .catch((error: Error) => note(`${client.role}: notice ${notice.id} not settled: ${error.message.split('\n')[0]}`));
    }
  };

  const write = async (client: Client) => {
    const table = pickFrom(content, TABLE_NAMES);
    const statements = TABLES[table];
    const writer = client.role !== 'viewer';
    const manager = client.role === 'admin' || client.role === 'lead';
    // A viewer tries a write now and then; a researcher sometimes tries a delete it may not make.
    if (!writer && content() > 0.15) return;
    const ids = await localIds(client.page, table);
    const roll = content();
    const mark = `${seed}/${client.index}/${++counter}`;
    let entry: Write;
    if (ids.length === 0 || roll < 0.45) {
      const id = `t${seed}-${client.index}-${counter}`;
      // Now and then a value the local table takes but PostgreSQL refuses.
      const value = writer && content() < 0.04 ? null : mark;
      if (table === 'file_nodes') await exec(client.page, statements.insert, [id, DEMO_ORG, value]);
      else await exec(client.page, statements.insert, [id, DEMO_ORG, mark, value]);
      entry = { client: client.index, table, op: 'PUT', id, mark: value };
    } else if (roll < (manager ? 0.8 : 0.95)) {
      const id = pickFrom(content, ids);
      const other = table === 'file_nodes' ? (content() < 0.5 ? null : pickFrom(content, ids)) : content() < 0.5 ? 1 : 0;
      if ((await exec(client.page, statements.update, [mark, other, id])) === 0) return;
      entry = { client: client.index, table, op: 'PATCH', id, mark };
    } else {
      const id = pickFrom(content, ids);
      if ((await exec(client.page, `DELETE FROM ${table} WHERE id = ?`, [id])) === 0) return;
      entry = { client: client.index, table, op: 'DELETE', id, mark: null };
    }
    writes.push(entry);
    note(`${client.role}: ${entry.op} ${table} ${entry.id} ${entry.mark ?? ''}`);
  };

  /**
   * A manager deletes a folder as the tree does (its nodes first, then the folder) while another
   * client moves a node into it: whichever reaches the backend second is refused and told.
   */
  const folderRace = async (step: number) => {
    const manager = clients.find((c) => (c.role === 'admin' || c.role === 'lead') && awake(c, step));
    const mover = clients.find((c) => c !== manager && c.role !== 'viewer' && awake(c, step));
    if (!manager || !mover) return;
    const folders = await localIds(manager.page, 'file_nodes');
    const movable = await localIds(mover.page, 'file_nodes');
    if (folders.length === 0 || movable.length === 0) return;
    const folder = pickFrom(content, folders);
    const moved = pickFrom(
      content,
      movable.filter((id) => id !== folder),
    );
    if (!moved) return;
    note(`step ${step}: folder race: ${manager.role} deletes ${folder}, ${mover.role} moves ${moved} into it`);
    const mark = `${seed}/${mover.index}/${++counter}`;
    if ((await exec(mover.page, TABLES.file_nodes.update, [mark, folder, moved])) > 0) {
      writes.push({ client: mover.index, table: 'file_nodes', op: 'PATCH', id: moved, mark });
    }
    const children = (await manager.page.evaluate((id) => window.harness.query('SELECT id FROM file_nodes WHERE parent_id = ?', [id]), folder)) as { id: string }[];
    for (const id of [...children.map((c) => c.id), folder]) {
      if ((await exec(manager.page, 'DELETE FROM file_nodes WHERE id = ?', [id])) > 0) {
        writes.push({ client: manager.index, table: 'file_nodes', op: 'DELETE', id, mark: null });
      }
    }
  };

  /** A sign-out as the page makes it: the waiting changes uploaded first; with some left, the user keeps them and stays. */
  const signOutAndIn = async (client: Client, step: number) => {
    const outcome = await client.page.evaluate(() => window.harness.uploadBeforeLeaving());
    if (outcome.left > 0) {
      note(`step ${step}: ${client.role} sign-out: ${outcome.left} changes not uploaded (${(outcome as { reason: string }).reason}); kept`);
      return;
    }
    note(`step ${step}: ${client.role} signs out and in again`);
    // what the user was told before the sign-out erased it
    for (const notice of (await client.page.evaluate(() => window.harness.notices())) as Notice[]) {
      seen.set(`${client.index}:${notice.id}`, { ...notice, client: client.index });
    }
    await client.page.evaluate(() => window.harness.signOut());
    const error = await client.page.evaluate(([e, p]) => window.harness.signIn(e, p), [client.email, standIn.seedPassword]);
    if (error) note(`step ${step}: ${client.role} sign-in failed: ${error}`);
  };

  const disrupt = async (client: Client, step: number) => {
    // A dead link costs its client up to half a minute before its requests give up: fewer of them.
    const kind = pickFrom(schedule, ['cut', 'cut', 'dead link', 'freeze', 'freeze', 'offline', 'offline', 'sign out', 'folder race'] as const);
    note(`step ${step}: ${client.role} ${kind}`);
    switch (kind) {
      case 'cut':
        for (const link of client.links) link.cut();
        break;
      case 'dead link':
        for (const link of client.links) link.freeze();
        break;
      case 'freeze':
        client.frozenUntil = step + 1 + Math.floor(schedule() * 6);
        await client.cdp.send('Page.setWebLifecycleState', { state: 'frozen' });
        break;
      case 'offline':
        client.offlineUntil = step + 1 + Math.floor(schedule() * 8);
        await client.page.evaluate(() => window.harness.disconnect());
        break;
      case 'sign out':
        if (awake(client, step) && client.offlineUntil < 0) await signOutAndIn(client, step);
        break;
      case 'folder race':
        await folderRace(step);
        break;
    }
  };

  const wake = async (client: Client, step: number) => {
    if (client.frozenUntil >= 0 && client.frozenUntil <= step) {
      client.frozenUntil = -1;
      await client.cdp.send('Page.setWebLifecycleState', { state: 'active' });
      note(`step ${step}: ${client.role} wakes`);
    }
    if (client.offlineUntil >= 0 && client.offlineUntil <= step && awake(client, step)) {
      client.offlineUntil = -1;
      await client.page.evaluate(() => window.harness.connect());
      note(`step ${step}: ${client.role} online`);
    }
  };

  try {
    for (let step = 0; step < STEPS; step++) {
      for (const client of clients) await wake(client, step);
      for (const client of clients) {
        if (!awake(client, step)) continue;
        if (schedule() < 0.7) await write(client);
        if (schedule() < 0.1) await resolveNotices(client, 0.3);
      }
      if (schedule() < 0.3) await disrupt(pickFrom(schedule, clients), step);
      await new Promise((r) => setTimeout(r, 100 + schedule() * 500));
    }
    for (const client of clients) await wake(client, Infinity);
    note('settling');
    const problems = await settle(standIn, clients, resolveNotices);
    problems.push(...lostWrites(writes, [...seen.values()], await audit(standIn)));
    return { seed, clients: clients.map((c) => c.role), writes: writes.length, notices: seen.size, problems, events };
  } finally {
    for (const client of clients) {
      await client.context.close().catch(() => undefined);
      for (const link of client.links) await link.close();
    }
  }
}

/** Waits until every client holds PostgreSQL's rows with nothing queued; what differs at the end otherwise. */
async function settle(standIn: StandIn, clients: Client[], resolveNotices: (c: Client, resendChance: number) => Promise<void>): Promise<string[]> {
  const deadline = Date.now() + SETTLE_MS;
  let problems: string[] = [];
  while (Date.now() < deadline) {
    problems = [];
    for (const client of clients) {
      await resolveNotices(client, 0);
      const pending = await client.page.evaluate(() => window.harness.pendingUploads());
      if (pending > 0) problems.push(`${client.role}: ${pending} changes still queued`);
      for (const table of TABLE_NAMES) {
        const { columns, serverColumns } = TABLES[table];
        const server = (await standIn.pool.query(`SELECT ${serverColumns} FROM ${table} WHERE org_id = $1 ORDER BY id`, [DEMO_ORG])).rows;
        const local = await client.page.evaluate((s) => window.harness.query(s), `SELECT ${columns} FROM ${table} ORDER BY id`);
        for (const d of differences(server, local as { id: string }[])) problems.push(`${client.role} ${table}: ${d}`);
      }
    }
    if (problems.length === 0) return [];
    await new Promise((r) => setTimeout(r, 1000));
  }
  for (const client of clients) {
    const { status, logs } = await client.page.evaluate(() => ({ status: window.harness.status(), logs: window.harness.logs.slice(-12) }));
    problems.push(`${client.role} status ${JSON.stringify(status)}; last logs:\n    ${logs.join('\n    ')}`);
  }
  return problems;
}

type AuditRow = { tbl: string; op: string; id: string; mark: string | null };
const audit = async (standIn: StandIn) => (await standIn.pool.query<AuditRow>('SELECT tbl, op, id, mark FROM trial_audit ORDER BY seq')).rows;

/**
 * Writes that neither reached PostgreSQL nor were told: for each client, table and operation, the
 * writes missing from the audit must not outnumber the changes of that kind its notices named.
 */
export function lostWrites(writes: Write[], notices: (Notice & { client: number })[], audited: AuditRow[]): string[] {
  // A delete is done when PostgreSQL deleted the row, or never held it (its insert was refused).
  const onServer = (w: Write) =>
    w.op === 'DELETE'
      ? !audited.some((a) => a.tbl === w.table && a.id === w.id && a.op !== 'DELETE') || audited.some((a) => a.tbl === w.table && a.id === w.id && a.op === 'DELETE')
      : audited.some((a) => a.tbl === w.table && a.id === w.id && a.op !== 'DELETE' && a.mark === w.mark);
  const missing = new Map<string, Write[]>();
  for (const w of writes) {
    if (onServer(w)) continue;
    const key = `${w.client}|${w.table}|${w.op}`;
    missing.set(key, [...(missing.get(key) ?? []), w]);
  }
  const problems: string[] = [];
  for (const [key, list] of missing) {
    const [client, table, op] = key.split('|');
    const told = notices
      .filter((n) => String(n.client) === client)
      .flatMap((n) => n.changes)
      .filter((c) => c.table === table && c.op === op)
      .reduce((sum, c) => sum + c.count, 0);
    if (list.length > told) {
      problems.push(`client ${client}: ${list.length - told} of ${list.length} ${op} writes to ${table} lost without a notice: ${list.map((w) => w.id).join(', ')}`);
    }
  }
  return problems;
}
