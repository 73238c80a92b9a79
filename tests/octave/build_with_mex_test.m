function build_with_mex_test ()
  % mex/build_with_mex.m, run in Octave (its mkoctfile branch), builds
  % modules that give the CMake build's results to the bit. The build and
  % the calls on its modules run in a second octave-cli, whose path holds
  % only the new folder, so that no module of one build shadows the other.
  run_groups ('build_with_mex_test', {@same_bits_as_cmake_build});
end

function same_bits_as_cmake_build ()
  here = fileparts (mfilename ('fullpath'));
  source = fullfile (fileparts (here), '..', 'mex');
  outdir = tempname ();
  saved = [tempname() '.mat'];
  cleanup = onCleanup (@() remove_outputs (outdir, saved));
  script = sprintf (['addpath(''%s''); build_with_mex(''%s''); rmpath(''%s''); ' ...
                     'addpath(''%s''); addpath(''%s''); ' ...
                     'assert(strcmp(fileparts(which(''Vantorel'')), ''%s'')); ' ...
                     'results = build_cases(); save(''-binary'', ''%s'', ''results'');'], ...
                    source, outdir, source, outdir, here, outdir, saved);
  [status, out] = system (sprintf ('"%s" --norc --no-history --quiet --eval "%s" 2>&1', ...
                                   getenv ('VANTOREL_OCTAVE_CLI'), script));
  assert (status == 0, 'the build or the calls failed:\n%s', out);
  assert (! isempty (strfind (out, 'build_with_mex: done')), 'no completion line:\n%s', out);
  theirs = load (saved);
  mine = build_cases ();
  names = fieldnames (mine);
  assert (isequal (sort (names), sort (fieldnames (theirs.results))));
  for i = 1:numel (names)
    % isequaln: a field that is no measurement (bandEdgeFrequency) is NaN.
    assert (isequaln (mine.(names{i}), theirs.results.(names{i})), ...
            '%s differs between the CMake build and build_with_mex', names{i});
  end
  % Every module and every .m file of the CMake build's folder is there.
  built = dir (fullfile (getenv ('VANTOREL_MEX_DIR'), '*.m'));
  names = [{'Vantorel.mex', 'VantorelScore.mex', 'VantorelSignificance.mex'}, {built.name}];
  assert (numel (names) > 8);
  for name = names
    assert (numel (dir (fullfile (outdir, name{1}))) == 1, '%s missing', name{1});
  end
end

function remove_outputs (outdir, saved)
  if (exist (outdir, 'dir'))
    confirm_recursive_rmdir (false, 'local');
    rmdir (outdir, 's');
  end
  if (exist (saved, 'file'))
    delete (saved);
  end
end
