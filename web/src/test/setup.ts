// Set-up of every unit test file. The page's tests wait for what a save or a live query shows
// (waitFor, findBy…): the library's default of one second is shorter than such a write can take
// on two cores of a busy machine, so they wait up to ten, and end as soon as the condition holds.
import { configure } from '@testing-library/dom';

configure({ asyncUtilTimeout: 10_000 });
