// The page scripts as the shell embeds them (with the channel's names put in), from the
// build directory the test registration names.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.env.VOREL_EMBEDDED_RESOURCE_DIR;
if (!dir) throw new Error('VOREL_EMBEDDED_RESOURCE_DIR is not set: run the tests through ctest');

export const readResource = (name) => readFileSync(join(dir, name), 'utf8');
