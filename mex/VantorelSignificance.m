%VANTORELSIGNIFICANCE  Oscillation score tested against surrogate spike trains.
%   r = VantorelSignificance(fs, TrialLength, TrialList, Fmin, Fmax, name, value, ...)
%   result = VantorelSignificance(fs, TrialLength, TrialList, Fmin, Fmax, K, seed)
%   result = VantorelSignificance(..., K, seed, 'isi-shuffle')
%   result = VantorelSignificance(..., K, seed, 'jitter', J)
%   result = VantorelSignificance(..., 'progress', true)
%   result = VantorelSignificance(..., 'sequential', false)
%
%   Scores the neuron as Vantorel does, then scores K surrogate versions of
%   its trials that keep what is not rhythm and lose the alignment of its
%   spikes across cycles, and reports where the neuron's score falls among
%   theirs. The score alone does not say whether a neuron oscillates
%   (bursts and refractoriness raise it too); the p-value does.
%
%   Defaults: the name-value form, like every entry but Vantorel itself,
%   scores in the robust form and tests with its own kind ('group-shuffle')
%   against 1000 surrogates, unless 'form' says otherwise;
%   'overlapCorrection' named without 'form' picks the classic form and its
%   'isi-shuffle' test. The positional form (K and seed by position) is the
%   classic form's test, Vantorel's score, as it has always been.
%
%   Two forms. With name-value options after the fifth argument (or none),
%   the call is quiet, as VantorelScore is: it prints nothing of its own and
%   answers with one struct also for data it cannot score or test (tested
%   is then false and reason says why), so that a loop over units goes on
%   and one call gives a table row; its warnings are raised with their
%   identifiers, as VantorelScore's. With K and seed by position it prints
%   an entry line and the outcome. In both, a mistake in the call raises an
%   error with an identifier (see help VantorelScore; vantorel:surrogates
%   for K, seed, kind and J), and the positional form raises
%   vantorel:notTested for trials it cannot test.
%
%   Options of the name-value form (names in any case; a later pair
%   overrides an earlier one):
%     'surrogates'  K, as below; 1000 by default.
%     'seed'        As below; 1 by default.
%     'kind'        'isi-shuffle', 'jitter', 'burst-jitter', 'pattern-jitter'
%                   or 'group-shuffle', as below; by default the form's
%                   own: 'group-shuffle' for the robust form, 'isi-shuffle'
%                   for the classic one.
%     'jitter'      J in sampling units, for 'jitter' only (and then
%                   needed).
%     'overlapCorrection'  true to score the neuron and every surrogate
%                   with the overlap correction (see help VantorelScore);
%                   false by default. Named without 'form', it picks the
%                   classic form.
%     'form'        'robust' (the default): the stamps counted in bins of
%                   'binSize' seconds (1 ms by default) and scored at the
%                   binned rate with the overlap correction on, the
%                   surrogates too; or 'classic', Vantorel's score (see help
%                   VantorelScore).
%     'binSize'     The robust form's bin in seconds.
%     'threads'     Workers, a whole number from 1 to 1024; by default every
%                   core this process may run on (its CPU affinity mask and
%                   cgroup CPU quota). The results do not depend on it.
%     'progress'    As below.
%     'sequential'  As below; true by default.
%     'drawOn'      true (the default): a stopped test whose p is at or
%                   below 0.05 draws on to K, as below. false leaves it
%                   stopped, for a run over units that draws on by q
%                   (vantorel_units does).
%     'arrays'      true to return the score's arrays (spectrum, averaged,
%                   flattened, frequencies, lags); false (the default)
%                   leaves them empty.
%     'interval'    As for VantorelScore (robust form only).
%   The struct holds every field of VantorelScore's (with frequency NaN
%   where the average was not scored), then
%     tested           true when the test ran.
%     pValue, z, surrogateMean, surrogateSd, surrogateScores, exceedances,
%     unscorable, surrogatesUsed  As below; NaN (and []) when not tested.
%     untestableReason '' when p could be computed; otherwise why p and z
%                      are NaN (the surrogates cannot differ from the
%                      trials, none could be scored, or all scored alike).
%     K, seed, kind, jitter  As used (NaN, empty and '' when refused).
%     threads          The workers that ran.
%     verdict          'rhythmic' (p <= 0.05 and the band peak on no band
%                      edge), 'slower than the band' / 'faster than the
%                      band' (p <= 0.05 with the band peak on the lower /
%                      upper band edge), 'not rhythmic', 'not testable' (p
%                      NaN) or 'not scored' (the average could not be
%                      scored); vantorel_verdict's rule with p. A refused
%                      argument, option or band is an error now, so
%                      'failed' no longer comes back.
%     jitterUsed       The jitter the surrogates used, in samples at rate
%                      (whole bins in the robust form); [] for a kind
%                      without one.
%   Its note, by the rule of every front end: 'not scored: ' and the
%   reason; else the warnings, then 'not testable: ' and the
%   untestableReason, joined by '; '.
%   reason is '' when tested; otherwise why the average could not be
%   scored. A neuron that is not scored is not tested.
%
%   Inputs
%     fs, TrialLength, TrialList, Fmin, Fmax
%                  As for Vantorel (see help Vantorel), converted and
%                  refused in the same way.
%     K            Number of surrogates, a whole number from 1 to 1000000
%                  (1000 is usual). The smallest p-value possible is
%                  1/(K+1).
%     seed         Seed of the surrogates, a whole number from 0 to
%                  2^53 - 1, or any uint64 value. The same seed gives the
%                  same surrogates, on every platform.
%     kind         'isi-shuffle' (the default): within each trial the first
%                  spike stays and the intervals between spikes are put in
%                  a random order; the spike count and the whole interval
%                  distribution (bursts, refractory gaps) are kept.
%                  'jitter': every spike moves by a uniform random whole
%                  offset of at most J samples, reflected back into its
%                  trial; the rate on time scales longer than J is kept.
%                  'burst-jitter': runs of spikes closer than 1/Fmax move
%                  together, each by a uniform offset of at most 1/(2 Fmin)
%                  s in time rescaled by the trials' common rate: bursts,
%                  the dead time, each trial's count and the rate locked to
%                  the trials' start are kept, a rhythm in the band is
%                  not.
%                  'pattern-jitter': every spike redrawn uniformly within
%                  its window of 1/Fmin (windows from the trial's start),
%                  intervals up to min(10 ms, 1/(2 Fmax)) kept exactly.
%                  'group-shuffle': groups of spikes closer than
%                  min(1/Fmax, half the mean interval) kept whole, the
%                  groups and the intervals between them shuffled: a
%                  renewal neuron's intervals, bursts included, are kept, a
%                  rhythm in the band is not (the robust form's own test;
%                  its null: the groups and the intervals between them are
%                  exchangeable).
%     J            For 'jitter' only (and then needed): the largest shift,
%                  in sampling units, a whole number from 1 to 2147483647.
%                  About one period of the slowest rhythm to test.
%   Option (a name-value pair after the positional arguments)
%     'progress'   true to print, about once a second while the test runs,
%                  the surrogates done and the time left; false (the
%                  default) prints nothing while it runs.
%     'sequential' true (the default): the test stops at the first
%                  surrogate l at which 10 surrogates have scored at least
%                  as high as the neuron (Besag and Clifford, Biometrika
%                  78:301, 1991), where p can no longer come out small; p
%                  is then 10 / l, and K is the most it draws. A test that
%                  reaches K is the fixed test, to the bit, so every p
%                  below 10 / K (0.01 with K = 1000) is the fixed test's,
%                  and a test that stops at p <= 0.05 (so that it could be
%                  positive) draws on to K and takes the fixed test's p.
%                  false draws all K.
%
%   Output of the positional form (created only when the test could be
%   run): a struct with fields
%     score            The neuron's oscillation score (as Vantorel gives it).
%     confidence       Its confidence score.
%     frequency        Its oscillation frequency in Hz, in [Fmin, Fmax].
%     surrogateMean    Mean of the scorable surrogates' scores.
%     surrogateSd      Their sample standard deviation (n - 1).
%     z                (score - surrogateMean) / surrogateSd; +-Inf when
%                      every surrogate scores the same, NaN when they also
%                      equal the score.
%     pValue           (1 + exceedances) / (K + 1) when all K were drawn;
%                      10 / surrogatesUsed when the sequential rule stopped
%                      the test.
%     surrogateScores  1 x surrogatesUsed: the score of surrogate k at index
%                      k; -1 for a surrogate whose average could not be
%                      scored.
%     exceedances      Number of surrogates scoring at least the score.
%     unscorable       Number of surrogates scoring -1 (counted as below
%                      the score, left out of the mean and deviation).
%     K, seed, kind    As used; seed is a uint64.
%     jitter           J for 'jitter', [] for 'isi-shuffle'.
%     untestableReason '' when p could be computed; otherwise why p and z
%                      are NaN.
%     version          The version of the modules (vantorel_version).
%     surrogatesUsed   The surrogates drawn: K, or fewer where the
%                      sequential rule stopped the test.
%
%   Notes
%     Take significance from pValue, not from z: the surrogate scores are
%     not normally distributed. Neither removes the score's dependence on
%     the sampling rate. When many neurons are tested, correct for the
%     number of tests.
%     Each surrogate costs one run of the estimator; the surrogates are
%     spread over every core this process may run on (the name-value
%     form's 'threads' sets how many), and the results do not depend on how
%     many there are. Ctrl-C stops the test within a fraction of a second and
%     returns nothing.
%     The positional call prints an entry line and a line with the score and
%     the p-value. Wrong arguments raise an error naming the argument
%     (vantorel:argument, vantorel:surrogates, ...); a neuron whose score
%     cannot be computed raises vantorel:notTested, a refused band
%     vantorel:band, trials shorter than the correlogram window
%     vantorel:trialLength. An option of the name-value form met where the
%     kind stands ('form', 'surrogates', ...) is named as such.
%
%     A clock-like neuron (one spike about every cycle, so every interval
%     near one period) keeps its rhythm in its interval shuffles and is not
%     significant under 'isi-shuffle'; test it with 'jitter'.
%
%   Example
%     fs = 1000; T = 10; L = 3000;             % 10 trials of 3 s at 1 kHz
%     t = 0:L-1;                               % 30 spikes/s, rate at 40 Hz
%     p = 30 / fs * (1 + 0.8 * sin(2 * pi * 40 * t / fs));
%     rand('state', 1);
%     trials = cell(1, T);
%     for k = 1:T
%       trials{k} = find(rand(1, L) < p) - 1;
%     end
%     r = VantorelSignificance(fs, L, trials, 4, 100, 'surrogates', 200);
%     fprintf('%s form: score %.2f, p = %.4f: %s\n', r.form, r.score, ...
%             r.pValue, r.verdict);
%
%   See also Vantorel, VantorelScore, vantorel_units.

% Help text only: the function itself is the compiled MEX module beside
% this file.
