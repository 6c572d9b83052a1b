// Seeds a demo organisation with sampling locations, the role permissions and one confirmed
// account of each role. The accounts' password comes from the setting BACKEND_SEED_PASSWORD.
import type pg from 'pg';
import { migrate } from './app.ts';
import { createPool, inTransaction } from './db.ts';
import { hashPassword } from './passwords.ts';
import { loadSettings } from './settings.ts';
import { UserRole } from '../../web/src/db/schema/enums.ts';
import { getPermissionsForRole } from '../../web/src/state/permissions.ts';

export const DEMO_ORG_ID = '6f1d3c1e-5b7a-4c55-9a49-2d1f0c6b7a01';
export const DEMO_DOMAIN = 'demo.brinewell.test';
// The roles and what each may do, as the page knows them.
const ROLES = Object.values(UserRole);

const LOCATIONS = [
  { id: '3a6c1f52-0d44-4d8e-9a0e-5b0a8f1e2c01', label: 'Cape Royds', lat: -77.553, long: 166.168, char_id: 'CRO' },
  { id: '3a6c1f52-0d44-4d8e-9a0e-5b0a8f1e2c02', label: 'Cape Bird', lat: -77.217, long: 166.433, char_id: 'CBI' },
  { id: '3a6c1f52-0d44-4d8e-9a0e-5b0a8f1e2c03', label: 'Cape Crozier', lat: -77.461, long: 169.232, char_id: 'CCR' },
];

export async function seed(pool: pg.Pool, password: string): Promise<string[]> {
  await migrate(pool);
  const emails: string[] = [];
  await inTransaction(pool, async (client) => {
    await client.query(`INSERT INTO organizations (id, name, org_short_id) VALUES ($1, 'Demo Organisation', 'DEMO') ON CONFLICT (id) DO NOTHING`, [DEMO_ORG_ID]);
    for (const l of LOCATIONS) {
      await client.query(
        `INSERT INTO sample_locations (id, label, lat, long, is_enabled, char_id) VALUES ($1, $2, $3, $4, 1, $5)
         ON CONFLICT (id) DO NOTHING`,
        [l.id, l.label, l.lat, l.long, l.char_id],
      );
    }
    for (const role of ROLES) {
      for (const permission of getPermissionsForRole(role) ?? []) {
        await client.query('INSERT INTO role_permissions (id, role, permission) VALUES ($1, $2, $3) ON CONFLICT (id) DO NOTHING', [
          `${role}:${permission}`,
          role,
          permission,
        ]);
      }
      const email = `${role}@${DEMO_DOMAIN}`;
      emails.push(email);
      const { rows } = await client.query<{ id: string }>(
        `INSERT INTO auth.users (email, password_hash, email_confirmed_at) VALUES ($1, $2, now())
         ON CONFLICT ((lower(email))) DO UPDATE SET password_hash = EXCLUDED.password_hash RETURNING id`,
        [email, await hashPassword(password)],
      );
      const userId = rows[0].id;
      await client.query(
        `INSERT INTO user_profiles (id, org_id, user_role) VALUES ($1, $2, $3)
         ON CONFLICT (id) DO UPDATE SET org_id = EXCLUDED.org_id, user_role = EXCLUDED.user_role`,
        [userId, DEMO_ORG_ID, role],
      );
      await client.query('INSERT INTO user_roles (id, user_id, role) VALUES ($1, $1, $2) ON CONFLICT (id) DO NOTHING', [userId, role]);
    }
  });
  return emails;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const password = process.env.BACKEND_SEED_PASSWORD;
  if (!password || password.length < 6) {
    console.error('Setting BACKEND_SEED_PASSWORD is missing or shorter than 6 characters');
    process.exit(1);
  }
  const pool = createPool(loadSettings());
  seed(pool, password)
    .then((emails) => console.log(`Seeded the demo organisation with the accounts ${emails.join(', ')}`))
    .catch((error: unknown) => {
      console.error('seeding failed:', error instanceof Error ? error.message : error);
      process.exitCode = 1;
    })
    .finally(() => pool.end());
}
