function examples_test ()
  % The bundled examples run, and say what they say for the reason they
  % give: a rhythm found at its frequency, scoring above its contrast, and
  % the verdict of the surrogate test: the rhythm significant, the
  % contrast not.
  run_groups ('examples_test', {@rhythmic_neuron_example, @continuous_recording_example});
end

function vars = run_example (name)
  examples = fullfile (fileparts (fileparts (fileparts (mfilename ('fullpath')))), 'examples');
  addpath (examples);
  vars = run_in_own_workspace (name);
end

function vars = run_in_own_workspace (name)
  text = evalc (name);
  assert (! isempty (strfind (text, "computed successfully!")), '%s printed:\n%s', name, text);
  names = who ();
  vars = struct ();
  for i = 1:numel (names)
    vars.(names{i}) = eval (names{i});
  end
end

function rhythmic_neuron_example ()
  v = run_example ('rhythmic_neuron');
  bin = v.fs / (2 * numel (v.spectrum));
  assert (abs (v.scores(3) - 25) <= bin, 'frequency %g Hz, not 25 Hz', v.scores(3));
  assert (v.scores(1) > 3 * v.irregular_scores(1), 'scores %g and %g', v.scores(1), v.irregular_scores(1));
  check_verdict (v.rhythmic_test, v.irregular_test, v.scores(1), v.K);
end

% The rhythmic neuron beats every surrogate; the contrast is not called
% rhythmic; the test scores the neuron as Vantorel did.
function check_verdict (rhythmic, contrast, score, K)
  assert (rhythmic.pValue == 1 / (K + 1), 'rhythmic p = %g', rhythmic.pValue);
  assert (contrast.pValue > 0.05, 'contrast p = %g', contrast.pValue);
  assert (rhythmic.score == score);
end

function continuous_recording_example ()
  v = run_example ('continuous_recording');
  assert (abs (v.response(3) - 8) <= 0.5, 'frequency %g Hz, not 8 Hz', v.response(3));
  assert (v.response(1) > 3 * v.baseline(1), 'scores %g and %g', v.response(1), v.baseline(1));
  check_verdict (v.response_test, v.baseline_test, v.response(1), v.K);
  assert (abs (v.baseline_test.frequency - 8) < 1, 'precondition: the baseline''s frequency lies near 8 Hz');
end
