function install_test ()
  % cmake --install puts the toolbox in share/vantorel/vantorel under the
  % prefix: the modules and the .m files that belong on the path, nothing
  % else; with only that folder on the path the functions run.
  run_groups ('install_test', {@installed_folder});
end

function installed_folder ()
  prefix = tempname ();
  cleanup = onCleanup (@() remove_folder (prefix));
  [status, out] = system (sprintf ('"%s" --install "%s" --prefix "%s" 2>&1', ...
                                   getenv ('VANTOREL_CMAKE'), getenv ('VANTOREL_BUILD_DIR'), prefix));
  assert (status == 0, 'cmake --install failed:\n%s', out);
  folder = fullfile (prefix, 'share', 'vantorel', 'vantorel');
  found = dir (folder);
  found = sort ({found(! [found.isdir]).name});
  % What the build folder holds for the path, and nothing more.
  built = dir (fullfile (getenv ('VANTOREL_MEX_DIR'), '*.m'));
  expected = sort ([{'Vantorel.mex', 'VantorelScore.mex', 'VantorelSignificance.mex', 'vantorel_verdict.mex', 'vantorel_band_summary.mex', 'vantorel_bands.mex'}, {built.name}]);
  assert (isequal (found, expected), 'installed: %s\nexpected: %s', strjoin (found, ' '), strjoin (expected, ' '));
  assert (any (strcmp (found, 'Contents.m')) && any (strcmp (found, 'vantorel_units.m')));
  % Contents.m's second line is the version line MATLAB's ver reads, and
  % says the version of the build (VERSION).
  lines = strsplit (fileread (fullfile (folder, 'Contents.m')), "\n");
  assert (strcmp (strtrim (lines{2}), ['% Version ' vantorel_version()]), ...
          'Contents.m says %s, the build is %s', lines{2}, vantorel_version ());
  % A second octave-cli with only the installed folder on the path.
  script = sprintf (['addpath(''%s''); assert(strcmp(fileparts(which(''VantorelScore'')), ''%s'')); ' ...
                     'r = VantorelScore(1000, 2000, {[10 90 400 700 1100 1500]}, 4, 100); ' ...
                     'u = vantorel_units([5 90 400 2100 2400], [1 1 1 2 2], 1000, ''trialLength'', 1500, ''band'', [4 100], ''surrogates'', 0); ' ...
                     'fprintf(''%%d %%d %%s\\n'', r.scored, numel(u), u(1).verdict); ' ...
                     'h = evalc(''help vantorel''); assert(~isempty(strfind(h, ''vantorel_units''))); ' ...
                     'fprintf(''help found\\n'');'], folder, folder);
  [status, out] = system (sprintf ('"%s" --norc --no-history --quiet --eval "%s" 2>&1', ...
                                   getenv ('VANTOREL_OCTAVE_CLI'), script));
  assert (status == 0, 'the installed functions failed:\n%s', out);
  assert (! isempty (strfind (out, '1 2 not tested')) && ! isempty (strfind (out, 'help found')), ...
          'the installed functions said:\n%s', out);
  % help vantorel from the build's folder too.
  text = evalc ('help vantorel');
  assert (! isempty (strfind (text, 'vantorel_units')), 'help vantorel:\n%s', text);
end

function remove_folder (folder)
  if (exist (folder, 'dir'))
    confirm_recursive_rmdir (false, 'local');
    rmdir (folder, 's');
  end
end
